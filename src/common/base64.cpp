/*
 * Converts bytes to padded base64 text and back, three bytes to four characters, through a 24-bit
 * group held in a uint32_t. Decoding looks characters up in a reverse table built from the same
 * alphabet at compile time, and gives null for text that base64_encode could not have produced.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace tarnwick {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_reverse() {
  std::array<int8_t, 256> r{};
  // -1 marks a byte outside the alphabet; "=" is one too, so the lookup refuses padding anywhere
  // but at the end.
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return r;
}
constexpr auto kReverse = make_reverse();
}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Through unsigned char first: where char is signed, 0xFF would otherwise widen to 0xFFFFFFFF
  // and spill into the neighbouring bits.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte left: "M" (0x4D) gives the indexes 19 and 16, so "TQ==".
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      int8_t d = kReverse[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return std::nullopt;
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
    // Non-canonical encodings (stray bits under the padding) are refused so that
    // each byte string has exactly one accepted text.
    if (pad == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    // For "TWF=" v is 0x4D6140, and the low 0x40 gets it refused; "TWE=" gives 0x4D6100 and
    // decodes to "Ma".
    if (pad == 1 && (v & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace tarnwick
