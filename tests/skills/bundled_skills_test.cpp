/*
 * Checks where the list of bundled skills comes from: skills.json beside the program, else the one
 * in the data folder, else a fixed table of eleven. The folders are read again on each call, so a
 * test can walk through that order by writing, spoiling and removing files. An unusable file is
 * passed over without an error to the caller.
 */
#include "skills/bundled_skills.h"

#include <gtest/gtest.h>

#include "skills/skill_fixture.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

class BundledSkillsTest : public ::testing::Test {
 protected:
  fs::path program = make_temp_dir("prog"), data = make_temp_dir("data");
  std::vector<LocalSkill> list() { return get_bundled_skills(program, data); }
};

TEST_F(BundledSkillsTest, WithoutFilesTheFixedTableInOrder) {
  auto l = get_bundled_skills(std::nullopt, std::nullopt);
  ASSERT_EQ(l.size(), 11u);
  EXPECT_EQ(l.front(),
            (LocalSkill{"Agent Email", "agent-email",
                        "通过 QQ Agent 邮箱（OAuth 2.1）专用 CLI "
                        "工具操作邮件：发送、回复、转发、搜索、读取、下载附件、管理收件箱",
                        "bundled", "邮件", "VAzor", "1.0.0"}));
  std::vector<std::string> slugs;
  for (const auto& s : l) {
    slugs.push_back(s.slug);
    EXPECT_EQ(s.source, "bundled");
    EXPECT_EQ(s.version, "1.0.0");
  }
  EXPECT_EQ(slugs, (std::vector<std::string>{"agent-email", "pdf", "xlsx", "docx", "vazor-rules",
                                             "vazor-env", "find-skills", "multi-search-engine",
                                             "xbrowser", "persona-switch", "hermes"}));
  EXPECT_EQ(l.back().name, "Hermès 信息助手");
  EXPECT_EQ(list(), l);  // folders without files
}

TEST_F(BundledSkillsTest, FirstUsableFileWins) {
  write_file(data / "skills.json",
             R"({"skills":[{"slug":"d","name":"D","category":"c","author":"a","version":"2"}]})");
  // The source is "bundled" although the file does not give one, and the missing description
  // becomes an empty string.
  EXPECT_EQ(list(), (std::vector<LocalSkill>{{"D", "d", "", "bundled", "c", "a", "2"}}));

  // An empty list beside the program is an answer of its own.
  write_file(program / "skills.json", R"({"skills": [], "note": "none"})");
  EXPECT_TRUE(list().empty());

  // Each of these spoils the whole file, so the answer comes from the data folder. A null version
  // is refused, while a missing one is accepted below as empty.
  for (const std::string& bad : std::vector<std::string>{
           "not json", R"({"skills":[{"name":"no slug"}]})",
           R"({"skills":[{"slug":"s","name":"n","version":null}]})", R"({"skills":[],"skills":[]})",
           R"({})", std::string("{\"skills\":[{\"slug\":\"\xff\",\"name\":\"n\"}]}")}) {
    SCOPED_TRACE(bad);
    write_file(program / "skills.json", bad);
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].slug, "d");
  }
  write_file(program / "skills.json", R"({"skills":[{"slug":"p","name":"P"}]})");
  EXPECT_EQ(list(), (std::vector<LocalSkill>{{"P", "p", "", "bundled", "", "", ""}}));
  // With the data file broken and the program's file gone, only the fixed table is left.
  write_file(data / "skills.json", "broken");
  fs::remove(program / "skills.json");
  EXPECT_EQ(list().size(), 11u);
}

TEST(ParseSkillsFile, ErrorCarriesTheReadersMessage) {
  // The reader's position is kept: the input is one character long, hence column 1.
  EXPECT_EQ(parse_skills_file("[").error(),
            "解析 skills.json 失败: EOF while parsing a list at line 1 column 1");
}

}  // namespace
}  // namespace tarnwick::test
