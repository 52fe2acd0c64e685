#include "common/utf8.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <vector>

namespace tarnwick {

namespace {

enum class Step { ok, invalid, incomplete };

struct Decoded {
  Step step;
  char32_t cp;  // valid when step == ok
  size_t len;   // bytes consumed (ok, invalid) or held (incomplete)
};

// Decodes one sequence at s[i]. For an ill-formed sequence, `len` is its
// maximal subpart: the lead byte plus every continuation byte that was still
// acceptable, at least one byte. A sequence that is well-formed so far but runs
// off the end of the input is reported as incomplete.
Decoded decode_at(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {Step::ok, b, 1};
  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the first continuation byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {Step::invalid, 0, 1};
  }
  size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) return {Step::incomplete, 0, j - i};
    auto c = static_cast<unsigned char>(s[j]);
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (c < l || c > h) return {Step::invalid, 0, j - i};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {Step::ok, cp, j - i};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      out += kReplacement;
      return;
    }
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += kReplacement;
  }
}

// Lossy decode of the whole input; an incomplete tail is one maximal subpart.
void lossy_into(std::string_view s, std::string& out) {
  size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_at(s, i);
    if (d.step == Step::ok)
      out.append(s.substr(i, d.len));
    else
      out += kReplacement;
    i += d.len;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode_at(s, i);
    if (d.step != Step::ok) return false;
    i += d.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  lossy_into(s, out);
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_layout_control(char32_t c) {
  if (c > 0x10FFFF) return false;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL);
}

std::optional<char32_t> first_layout_control(std::string_view s) {
  for (char32_t c : utf8_to_u32(s))
    if (is_layout_control(c)) return c;
  return std::nullopt;
}

std::string shown_on_one_line(std::string_view s) {
  std::u32string shown;
  for (char32_t c : utf8_to_u32(s)) {
    if (!is_layout_control(c)) {
      shown.push_back(c);
      continue;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    for (const char* b = buf; *b; ++b) shown.push_back(static_cast<unsigned char>(*b));
  }
  return u32_to_utf8(shown);
}

std::string code_point_name(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

bool is_unicode_alphabetic(char32_t c) {
  return c <= 0x10FFFF && u_isUAlphabetic(static_cast<UChar32>(c));
}

// General category Nd, Nl or No: decimal digits, letter numbers (Roman
// numerals) and other numbers (superscripts, circled digits).
bool is_unicode_numeric(char32_t c) {
  return c <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

std::string trim_unicode_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_at(s, i);
    if (d.step != Step::ok || !is_unicode_white_space(d.cp)) break;
    i += d.len;
  }
  return std::string(s.substr(i));
}

std::string trim_unicode_end(std::string_view s) {
  // Scan forward so that continuation bytes are never mistaken for a lead; the
  // end moves past every sequence that is not white space.
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode_at(s, i);
    i += d.len;
    if (d.step != Step::ok || !is_unicode_white_space(d.cp)) end = i;
  }
  return std::string(s.substr(0, end));
}

std::string trim_unicode(std::string_view s) { return trim_unicode_end(trim_unicode_start(s)); }

std::string unicode_to_lower(std::string_view s) {
  std::string valid = utf8_lossy(s);
  if (valid.empty()) return valid;
  UErrorCode ec = U_ZERO_ERROR;
  int32_t n16 = 0;
  u_strFromUTF8(nullptr, 0, &n16, valid.data(), static_cast<int32_t>(valid.size()), &ec);
  std::vector<UChar> src(static_cast<size_t>(n16) + 1);
  ec = U_ZERO_ERROR;
  u_strFromUTF8(src.data(), n16 + 1, nullptr, valid.data(), static_cast<int32_t>(valid.size()),
                &ec);
  if (U_FAILURE(ec)) return valid;
  ec = U_ZERO_ERROR;
  int32_t nl = u_strToLower(nullptr, 0, src.data(), n16, "", &ec);
  std::vector<UChar> low(static_cast<size_t>(nl) + 1);
  ec = U_ZERO_ERROR;
  u_strToLower(low.data(), nl + 1, src.data(), n16, "", &ec);
  if (U_FAILURE(ec)) return valid;
  ec = U_ZERO_ERROR;
  int32_t n8 = 0;
  u_strToUTF8(nullptr, 0, &n8, low.data(), nl, &ec);
  std::string out(static_cast<size_t>(n8), '\0');
  ec = U_ZERO_ERROR;
  u_strToUTF8(out.data(), n8 + 1, nullptr, low.data(), nl, &ec);
  if (U_FAILURE(ec) && ec != U_STRING_NOT_TERMINATED_WARNING) return valid;
  return out;
}

std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode_at(s, i);
    out += d.step == Step::ok ? d.cp : U'\uFFFD';
    i += d.len;
  }
  return out;
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

size_t utf8_count_chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += decode_at(s, i).len;
  return n;
}

size_t utf8_cut_point(std::string_view s, size_t max_bytes) {
  if (max_bytes >= s.size()) return s.size();
  size_t cut = max_bytes;
  for (int back = 0; back < 3 && cut > 0; ++back) {
    if ((static_cast<unsigned char>(s[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  // Bytes that continue nothing: the cut stays where it was asked for.
  if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) return max_bytes;
  return cut;
}

std::string Utf8Carry::feed(std::string_view bytes) {
  // Only a held-back tail (at most three bytes) is copied; the common case
  // decodes the caller's bytes in place.
  std::string joined;
  std::string_view s = bytes;
  if (!pending_.empty()) {
    joined = std::move(pending_);
    joined.append(bytes);
    s = joined;
  }
  pending_.clear();
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_at(s, i);
    if (d.step == Step::incomplete) break;
    if (d.step == Step::ok)
      out.append(s.substr(i, d.len));
    else
      out += kReplacement;
    i += d.len;
  }
  pending_.assign(s.substr(i));
  return out;
}

std::string Utf8Carry::finish() {
  std::string out;
  lossy_into(pending_, out);
  pending_.clear();
  return out;
}

}  // namespace tarnwick
