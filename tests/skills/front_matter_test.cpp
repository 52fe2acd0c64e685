/*
 * Feeds whole texts to read_front_matter, which answers nothing or a name, a description and the
 * offset where the body starts. The first test varies what stands between the fences, the second
 * varies the fences themselves.
 */
#include "skills/front_matter.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(FrontMatter, ReadsTheTwoKeysAsPlainOrQuotedScalars) {
  struct Case {
    std::string block;  // between the fences
    std::optional<std::string> name;
    std::optional<std::string> description;
  };
  // A '#' starts a comment only after a blank, so "C# tools#1" stays whole. Folded and literal
  // blocks, an unclosed quote and an empty value all read as nullopt, and the first of two equal
  // keys wins.
  const std::vector<Case> cases = {
      {"name: PDF Helper\ndescription: Fills forms.\n", "PDF Helper", "Fills forms."},
      {"name:   spaced  # a comment\n", "spaced", std::nullopt},
      {"name: C# tools#1\n", "C# tools#1", std::nullopt},
      {"name: \"Say \\\"hi\\\" \\\\ \\u00e9\\t\\ud83d\\ude00\" # c\n",
       "Say \"hi\" \\ é\t\xf0\x9f\x98\x80", std::nullopt},
      {"name: 'It''s # not a comment'\n", "It's # not a comment", std::nullopt},
      {"description: >\n  folded text\n", std::nullopt, std::nullopt},
      {"description: |\n  literal\n", std::nullopt, std::nullopt},
      {"name: \"never closed\n", std::nullopt, std::nullopt},
      {"name: \"\"\ndescription:\n", std::nullopt, std::nullopt},
      {"metadata:\n  name: nested\nnames: other\nname:glued\n", std::nullopt, std::nullopt},
      {"name: first\nname: second\n", "first", std::nullopt},
      {"name: Crlf\r\ndescription: 'd'\r\n", "Crlf", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    auto fm = read_front_matter("---\n" + c.block + "---\nbody");
    // A value that cannot be read leaves its field empty; the block itself still counts.
    ASSERT_TRUE(fm);
    EXPECT_EQ(fm->name, c.name);
    EXPECT_EQ(fm->description, c.description);
  }
}

TEST(FrontMatter, OnlyAClosedBlockAtTheVeryStartCounts) {
  const std::pair<std::string, std::string> closed[] = {
      {"---\nname: a\n---\nrest", "rest"},
      {"--- \r\nname: a\r\n...\t\r\nrest", "rest"},
      {"---\nname: a\n---", ""},
  };
  for (const auto& [text, body] : closed) {
    SCOPED_TRACE(text);
    auto fm = read_front_matter(text);
    ASSERT_TRUE(fm);
    EXPECT_EQ(fm->name, "a");
    // The offset counts from the start of the text and lies behind the closing fence's line end,
    // or at the very end.
    EXPECT_EQ(text.substr(fm->body_offset), body);
  }
  for (const char* text : {"---\nname: a\n", "\n---\nname: a\n---\n", "# T\n---\nname: a\n---\n",
                           "----\nname: a\n---\n", "---"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_front_matter(text));
  }
}

}  // namespace
}  // namespace tarnwick
