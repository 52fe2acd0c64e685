// The size rule and the trims the extractors share.
#include <gtest/gtest.h>

#include <string>

#include "binary_parser/text_limit.h"
#include "common/utf8.h"

namespace tarnwick {
namespace {

const std::string kNotice(kTruncationNotice);

TEST(CutLongText, MarkersBoundariesAndTheLimit) {
  const std::string box = "───";
  std::string under(8000, 'a');
  EXPECT_EQ(cut_long_text(under, "\n\n"), under);  // exactly the limit: untouched

  struct Case {
    std::string text;
    std::string marker;
    bool keep_full_head;
    size_t cut;
  } cases[] = {
      {std::string(5000, 'a') + "\n\n" + std::string(5000, 'b'), "\n\n", false, 5000},
      {std::string(9000, 'a'), "\n\n", false, 8000},
      // A marker that only starts inside the limit does not count.
      {std::string(7999, 'a') + "\n\n" + std::string(10, 'b'), "\n\n", false, 8000},
      {std::string(7998, 'a') + "\n\n" + "tail", "\n\n", false, 7998},
      {std::string(7998, 'a') + "\n\n" + "tail", "\n\n", true, 8000},
      {std::string(3000, 'a') + "\n\n" + std::string(4996, 'a') + "\n\n" + "t", "\n\n", true, 8000},
      // Three-byte characters: byte 8000 is inside the 2667th, so the cut is before it.
      {u32_to_utf8(std::u32string(3000, U'文')), "\n\n", false, 7998},
      {box + std::string(5000, 'x') + box + std::string(9000, 'y'), box, false, 5009},
      // A marker in the first half keeps too little: the last line break in the
      // second half, else the limit (moved back to a character's start).
      {box + std::string(100, 'x') + box + std::string(9000, 'y'), box, false, 8000},
      {box + std::string(9000, 'y'), box, false, 8000},
      {"a\n\n" + std::string(5000, 'b') + "\n" + std::string(5000, 'c'), "\n\n", false, 5003},
      {"a\n\nb\n" + std::string(9000, 'c'), "\n\n", false, 8000},
      {"a\n\n" + u32_to_utf8(std::u32string(3000, U'文')), "\n\n", false, 7998},
  };
  for (const auto& c : cases) {
    std::string r = cut_long_text(c.text, c.marker, c.keep_full_head);
    EXPECT_EQ(r, c.text.substr(0, c.cut) + kNotice) << c.cut;
  }
}

TEST(WhiteSpaceTrim, UnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u3000\u00A0\u0085中文\u2028\u2029\u202F", "中文"},
      {"\u200Bzero width\uFEFF", "\u200Bzero width\uFEFF"},  // not White_Space
      {"\x1C\x1Fkept", "\x1C\x1Fkept"},
      {" \u3000 ", ""},
      {"", ""},
      {"\u2003😀\u2003", "😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
    EXPECT_EQ(trim_white_space(c.in), trim_unicode(c.in)) << c.in;
  }
}

TEST(TrimmedSection, TracksTheTrimmedTextAsItGrows) {
  TrimmedSection s;
  s.append_space("\n\n");
  s.append("  ");
  EXPECT_TRUE(s.empty_after_trim());
  s.append(" lead");
  s.append_space("\t");
  s.append_solid("mid");
  s.append("  \u3000");
  EXPECT_EQ(s.trimmed(), "lead\tmid");
  EXPECT_EQ(s.trimmed_size(), 8u);
}

}  // namespace
}  // namespace tarnwick
