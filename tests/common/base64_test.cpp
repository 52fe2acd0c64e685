/*
 * Runs the encoder and the strict decoder over fixed pairs in both directions, then over a long
 * input, and expects nullopt for malformed text.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},  // both non-alphanumeric digits
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(base64_encode(raw), text);
    EXPECT_EQ(base64_decode(text), raw);
  }
}

TEST(Base64, LongInputHasNoLineBreaksAndRoundTrips) {
  std::string all;
  // 769 bytes, one past a multiple of three, so the text ends in padding: (769 + 2) / 3 * 4 = 1028
  // characters.
  for (int i = 0; i < 256 * 3 + 1; ++i) all += static_cast<char>(i & 0xFF);
  std::string text = base64_encode(all);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.size(), (all.size() + 2) / 3 * 4);
  EXPECT_EQ(base64_decode(text), all);
}

TEST(Base64, DecodeRefusesMalformedText) {
  // "Zh==" has valid digits, but h is 33, whose low four bits are not zero.
  for (const char* bad : {"Zg=", "Zg", "Zm9v\n", "Zm 9v",
                          "Zh==", "Zm9=", "Z===", "====", "=Zg=", "Zg==Zg==", "Zm-v", "Zm_v"})
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tarnwick
