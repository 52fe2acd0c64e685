// The skills services' replies are read only up to what their content needs:
// a stand-in that answers one byte past the cap, with a length or in chunks,
// gets the too-large failure instead of a reply held whole.
#include <gtest/gtest.h>

#include <functional>

#include "common/http.h"
#include "skills/market_search.h"
#include "skills/skill_link.h"
#include "skills/skills_index.h"
#include "support/http_standin.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

// Valid JSON of exactly `size` bytes: `head`, blanks, then `tail`.
std::string padded_json(const std::string& head, const std::string& tail, size_t size) {
  return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

TEST(SkillsReplyCaps, AReplyPastItsCapIsRefused) {
  HttpStandIn web;
  const std::string base = web.base_url();
  const MapEnv env;
  const IndexContext index{base, test::make_temp_dir("caps"), std::chrono::seconds(8)};
  LinkInstallContext link;
  link.web_base = base;
  link.fetch.skills_dir = test::make_temp_dir("caps") / "skills";
  link.fetch.search_base = base;
  link.fetch.env = &env;
  const SkillInfo skill{"new", "New", "", "", "", "", "", false};

  struct Case {
    const char* name;
    size_t cap;
    std::string head, tail;
    std::function<std::string()> call;  // the error text it answers
    std::string expected;
  } cases[] = {
      {"search", kSearchReplyMaxBytes, R"({"results":[)", "]}",
       [&] { return search_skills(base, "q").error(); }, "解析搜索结果失败: 响应过大 (超过 4 MiB)"},
      {"index", kSkillsIndexMaxBytes, R"({"total":0,"skills":[)", "]}",
       [&] { return get_skills_index(index).error(); }, "解析失败: 响应过大 (超过 8 MiB)"},
      {"index edit", kSkillsIndexMaxBytes, R"({"total":0,"skills":[)", "]}",
       [&] { return add_skill_to_index(index, skill).error(); }, "读取失败: 响应过大 (超过 8 MiB)"},
      {"link record", kSkillRecordMaxBytes, R"({"slug":"s","name":"N")", "}",
       [&] { return install_skill_from_link(link, "s").message; },
       "安装失败: 解析技能信息失败: 响应过大 (超过 1 MiB)"},
  };
  for (const auto& c : cases) {
    for (bool chunked : {false, true}) {
      StandInReply reply = StandInReply::json(200, padded_json(c.head, c.tail, c.cap + 1));
      reply.chunked = chunked;
      web.set_handler([&](const RecordedRequest&) { return reply; });
      EXPECT_EQ(c.call(), c.expected) << c.name << (chunked ? " chunked" : "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(index.app_data_dir / "skills_upload.json"));
  EXPECT_FALSE(std::filesystem::exists(link.fetch.skills_dir));
}

TEST(SkillsReplyCaps, SearchAnswersNoMoreHitsThanTheLimitAsked) {
  HttpStandIn s;
  s.set_handler([](const RecordedRequest&) {
    return StandInReply::json(200, R"({"results":[
      {"slug":"a","name":"A"},{"slug":"x","name":"X","source":"clawhub"},
      {"slug":"b","name":"B"},{"slug":"c","name":"C"},{"slug":"d","name":"D"}]})");
  });
  auto slugs = [&](uint32_t limit) {
    auto got = search_skills(s.base_url(), "q", limit);
    EXPECT_TRUE(got) << got.error();
    std::string out;
    for (const auto& hit : got ? *got : std::vector<SkillInfo>{}) out += hit.slug;
    return out;
  };
  // The excluded registry's hits do not count against the limit.
  EXPECT_EQ(slugs(2), "ab");
  EXPECT_EQ(slugs(3), "abc");
  EXPECT_EQ(slugs(0), "");
  EXPECT_EQ(slugs(20), "abcd");
}

}  // namespace
}  // namespace tarnwick
