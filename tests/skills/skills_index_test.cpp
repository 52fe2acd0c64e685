// The published index and the local edit list, against a loopback stand-in of
// the maker's web service.
#include "skills/skills_index.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "skills/market_fixture.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

// The stated total of 99 disagrees with the three entries, and two of them share a slug, so the
// tests can tell a counted total from a copied one.
const char* kPublished = R"({"total": 99, "skills": [
  {"slug":"one","name":"One","downloads":123,"tags":["x"]},
  {"slug":"dup","name":"Dup 1"},
  {"slug":"dup","name":"Dup 2","downloadable":true}
]})";

// Each test gets its own server, folder and context, so a list written by one test is not seen by
// another.
class SkillsIndexEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.web_base = web_.base_url();
    ctx_.app_data_dir = test::make_temp_dir("appdata");
    publish(kPublished);
  }
  void publish(std::string body) {
    // The body is captured by value because the handler outlives this call. It answers whatever
    // path is asked for, so the address has to be checked through the recorded requests.
    web_.set_handler([body](const RecordedRequest&) { return StandInReply::json(200, body); });
  }
  fs::path list() const { return ctx_.app_data_dir / "skills_upload.json"; }

  HttpStandIn web_;
  IndexContext ctx_;
};

TEST_F(SkillsIndexEdits, ReadingThePublishedIndex) {
  auto got = get_skills_index(ctx_);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 3u);  // the published total is not looked at
  EXPECT_EQ((*got)[2].name, "Dup 2");
  auto reqs = web_.requests();
  EXPECT_EQ(reqs[0].target, "/wp-content/downloads/skills.json");
  EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), "Tarnwick/1.0");

  // An index with no skills key reads as an empty list, not as an error.
  publish(R"({"total": 3})");
  got = get_skills_index(ctx_);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());

  // An entry without a slug fails the whole read, unlike the missing list above.
  publish(R"({"skills":[{"name":"no slug"}]})");
  got = get_skills_index(ctx_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "解析失败: error decoding response body");

  ctx_.web_base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  got = get_skills_index(ctx_);
  ASSERT_FALSE(got);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest depends on the port picked for this run.
  EXPECT_EQ(got.error().rfind("无法连接: error sending request for url (", 0), 0u);
}

TEST_F(SkillsIndexEdits, AddingWritesThePublishedIndexPlusTheSkill) {
  SkillInfo b;
  b.slug = "B";
  b.name = "技能 \"B\"";
  auto got = add_skill_to_index(ctx_, b);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "已添加 技能 \"B\" 到列表（共 4 个技能），文件已保存到 " + list().string());
  // Fetched for an edit without a User-Agent of our own.
  EXPECT_FALSE(web_.requests().back().header("User-Agent"));
  const std::string text = test::read_text(list());
  // The prefix fixes the two-space indentation, the key order and a total counted anew: 3
  // published entries plus 1 is 4, not 99 plus 1.
  EXPECT_EQ(text.rfind("{\n  \"total\": 4,\n  \"skills\": [\n    {\n      \"slug\": \"one\",", 0),
            0u)
      << text;
  EXPECT_EQ(text.find("downloads"), std::string::npos);
  EXPECT_NE(text.find(R"("name": "技能 \"B\"",)"), std::string::npos);

  // A second edit starts again from the published index.
  SkillInfo c;
  c.slug = "c";
  c.name = "C";
  ASSERT_TRUE(add_skill_to_index(ctx_, c));
  const std::string second = test::read_text(list());
  EXPECT_EQ(second.find("\"B\""), std::string::npos);
  EXPECT_NE(second.find("\"total\": 4,"), std::string::npos);

  // The comparison is exact: "One" is not "one".
  SkillInfo dup;
  dup.slug = "one";
  auto refused = add_skill_to_index(ctx_, dup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "技能 'one' 已存在");
  EXPECT_EQ(test::read_text(list()), second);
  dup.slug = "One";
  EXPECT_TRUE(add_skill_to_index(ctx_, dup));
}

TEST_F(SkillsIndexEdits, RemovingDropsEveryEntryOfTheSlug) {
  auto got = remove_skill_from_index(ctx_, "dup");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "已从列表删除 dup（剩余 1 个技能），文件已保存到 " + list().string());
  // Both entries with the slug go, so 3 minus 2 leaves 1.
  EXPECT_NE(test::read_text(list()).find("\"total\": 1,"), std::string::npos);

  // With the earlier list gone, the check below shows that a removal matching nothing writes no
  // file.
  fs::remove(list());
  auto missing = remove_skill_from_index(ctx_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "未找到技能 'nope'");
  EXPECT_FALSE(fs::exists(list()));

  // A number where an object belongs fails the parse, and the message has to keep the position.
  publish("{\"skills\": [1]}");
  auto bad = remove_skill_from_index(ctx_, "one");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("解析失败: ", 0), 0u);
  EXPECT_NE(bad.error().find(" at line "), std::string::npos) << bad.error();
}

TEST_F(SkillsIndexEdits, AFailedWriteLeavesTheFormerListWhole) {
  test::write_text(list(), "earlier edit");
  FailingFileOps failing(FailingFileOps::Step::write, ENOSPC, /*partial=*/true);
  ScopedFileOps scoped(failing);
  auto got = remove_skill_from_index(ctx_, "one");
  ASSERT_FALSE(got);
  // The message names the temporary file: the new text goes there first, so the failed write does
  // not touch the list itself.
  EXPECT_EQ(got.error(), "写入临时文件失败: No space left on device (os error 28)");
  EXPECT_EQ(test::read_text(list()), "earlier edit");
}

}  // namespace
}  // namespace tarnwick
