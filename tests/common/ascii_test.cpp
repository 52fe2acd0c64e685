#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

TEST(Ascii, CaseFoldingTouchesLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"Content-Length", "content-LENGTH", true},
      {"", "", true},
      {"https", "http", false},
      {"http", "https", false},
      // Folding by setting bit 0x20 would take these pairs for one letter.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // Bytes above 0x7f never fold, whatever letters a locale sees in them.
      {"\xC4", "\xE4", false},
      {"\xC3\x89", "\xC3\xA9", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(iequals(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
  EXPECT_EQ(ascii_lower("HTTPS://H\xC4St/@"), "https://h\xC4st/@");
}

TEST(Ascii, TrimmingKeepsLineEndsApartFromFieldWhiteSpace) {
  EXPECT_EQ(trim_ows(" \t text \t"), "text");
  EXPECT_EQ(trim_ows("a b"), "a b");
  EXPECT_EQ(trim_ows(" \t "), "");
  // A field value is already cut from its line: CR and LF in it are not OWS.
  EXPECT_EQ(trim_ows("v\r\n"), "v\r\n");
  EXPECT_EQ(trim_ows("\xC2\xA0v"), "\xC2\xA0v");
  EXPECT_EQ(trim_head_line("  Name: v \r\n"), "Name: v");
  EXPECT_EQ(trim_head_line("\r\n"), "");
  // A line end belongs at the end only.
  EXPECT_EQ(trim_head_line("\r\nv"), "\r\nv");
}

}  // namespace
}  // namespace tarnwick
