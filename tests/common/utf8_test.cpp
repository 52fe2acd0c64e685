#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ValidationTable) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9D\x84\x9E", true},   // U+1D11E
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEF\xBB\xBF", true},       // BOM is a valid character
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong 3-byte
      {"\xF0\x80\x80\xAF", false},  // overlong 4-byte
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xED\xBF\xBF", false},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},   // lone continuation
      {"a\xC3", false},  // truncated at end
      {"\xE2\x82", false},
      {"\xE2\x82x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      // The Unicode standard's own example for "best practice" replacement.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\x80", R + R},
      {"\xED\xA0\x80", R + R + R},  // ED cannot start a surrogate: three subparts
      {"\xE0\x80", R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF0\x9F\x98", R},  // truncated emoji at end is one subpart
      {"x\xE2\x82y", "x" + R + "y"},
      {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
    // The other decoders agree with utf8_lossy on the number of characters.
    EXPECT_EQ(utf8_count_chars(c.in), utf8_to_u32(c.out).size());
    EXPECT_EQ(u32_to_utf8(utf8_to_u32(c.in)), c.out);
  }
}

TEST(Utf8, CarrySplitAtEveryOffsetMatchesWholeInput) {
  const std::string input =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"  // valid 2-, 3- and 4-byte
      "\xE2\x82"                               // cut-short sequence mid-stream
      "b\xF0\x9F\x98"                          // another, followed by ASCII
      "c\xFF\xED\xA0\x80"                      // invalid bytes
      "\xE4\xB8\xAD\xF0\x90";                  // ends inside a sequence
  const std::string whole = utf8_lossy(input);
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    Utf8Carry carry;
    std::string out = carry.feed(input.substr(0, cut));
    out += carry.feed(input.substr(cut));
    out += carry.finish();
    EXPECT_EQ(out, whole) << "cut at " << cut;
  }
  Utf8Carry bytewise;
  std::string out;
  for (char c : input) {
    std::string piece = bytewise.feed(std::string_view(&c, 1));
    EXPECT_TRUE(is_valid_utf8(piece));
    out += piece;
  }
  out += bytewise.finish();
  EXPECT_EQ(out, whole);
}

TEST(Utf8, CarryHoldsOnlyWhatMayStillComplete) {
  Utf8Carry carry;
  EXPECT_EQ(carry.feed("x\xE4\xB8"), "x");
  EXPECT_EQ(carry.feed("\xAD"), "\xE4\xB8\xAD");
  // A byte that can never start a sequence is replaced at once, not held.
  EXPECT_EQ(carry.feed("\xFF"), R);
  EXPECT_EQ(carry.finish(), "");
  EXPECT_EQ(carry.feed("\xF0\x9F"), "");
  EXPECT_EQ(carry.finish(), R);
  // finish() leaves the decoder ready for a new stream.
  EXPECT_EQ(carry.feed("ok"), "ok");
}

TEST(Utf8, TrimByWhiteSpaceProperty) {
  struct Case {
    std::string in, both, start, end;
  };
  const std::vector<Case> cases = {
      {"  x  ", "x", "x  ", "  x"},
      {"\t\r\n x y \v\f", "x y", "x y \v\f", "\t\r\n x y"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},  // U+00A0, U+3000
      {"\xC2\x85\xE2\x80\xA8x\xE2\x80\xA9", "x", "x\xE2\x80\xA9",
       "\xC2\x85\xE2\x80\xA8x"},  // NEL, LS, PS
      // Zero-width space and BOM are not White_Space.
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF",
       "\xE2\x80\x8Bx\xEF\xBB\xBF"},
      {" \xE3\x80\x80 ", "", "", ""},
      {"", "", "", ""},
      // Ill-formed bytes stop the trim and are kept byte for byte.
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
      {"\xC3 ", "\xC3", "\xC3 ", "\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode(c.in), c.both) << testing::PrintToString(c.in);
    EXPECT_EQ(trim_unicode_start(c.in), c.start) << testing::PrintToString(c.in);
    EXPECT_EQ(trim_unicode_end(c.in), c.end) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, Properties) {
  struct Case {
    char32_t c;
    bool white, alpha, numeric;
  };
  const std::vector<Case> cases = {
      {U' ', true, false, false},      {U'\u00A0', true, false, false},
      {U'\u3000', true, false, false}, {U'\u200B', false, false, false},
      {U'a', false, true, false},      {U'\u4E2D', false, true, false},
      {U'\u00E9', false, true, false}, {U'7', false, false, true},
      {U'\u0663', false, false, true}, {U'\u00B2', false, false, true},
      {U'\u2167', false, true, true},  {U'-', false, false, false},
      {U'_', false, false, false},     {0x110000, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_unicode_white_space(c.c), c.white) << std::hex << uint32_t(c.c);
    EXPECT_EQ(is_unicode_alphabetic(c.c), c.alpha) << std::hex << uint32_t(c.c);
    EXPECT_EQ(is_unicode_numeric(c.c), c.numeric) << std::hex << uint32_t(c.c);
  }
}

TEST(Utf8, LowerCaseUsesFullMapping) {
  EXPECT_EQ(unicode_to_lower("ABC \xC3\x80"), "abc \xC3\xA0");  // À
  // U+0130 lower-cases to two code points: i + combining dot above.
  EXPECT_EQ(unicode_to_lower("\xC4\xB0"), "i\xCC\x87");
  // Final sigma: ΟΔΟΣ -> οδος with ς at the end.
  EXPECT_EQ(unicode_to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(unicode_to_lower("A\xFF"), "a" + R);
  EXPECT_EQ(unicode_to_lower(""), "");
}

TEST(Utf8, EncodeRefusesNonScalarValues) {
  EXPECT_EQ(u32_to_utf8(U"a\u00E9\u20AC\U0001D11E"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E");
  const char32_t bad[] = {0xD800, 0x110000};
  EXPECT_EQ(u32_to_utf8(std::u32string_view(bad, 2)), R + R);
  EXPECT_EQ(utf8_count_chars("a\xE2\x82\xAC\xFF"), 3u);
}

}  // namespace
}  // namespace tarnwick
