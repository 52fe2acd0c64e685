#include "skills/skill_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"
#include "db/db_fixture.h"
#include "db/skill_log.h"
#include "skills/skill_fixture.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

class SkillLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = open_store(make_temp_dir("log"));
    ASSERT_TRUE(db);
    fs::remove(trace_file);
  }
  SkillEventEmitter recorder() {
    return [this](const std::string& name, const ojson& payload) -> Status {
      std::lock_guard<std::mutex> l(m);
      events.emplace_back(name, payload);
      return {};
    };
  }
  std::vector<std::string> trace_lines() {
    std::istringstream in(read_file(trace_file));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  std::unique_ptr<Database> db;
  std::mutex m;
  std::vector<std::pair<std::string, ojson>> events;
  fs::path trace_file = per_user_temp_dir() / "tarnwick_skill_invoke_debug.log";
};

TEST_F(SkillLogTest, RepeatWithinFiveSecondsAnswersZeroAndStillEmits) {
  auto first = log_skill_invoke(*db, recorder(), "codex", "pdf", "PDF 处理");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_GE(*first, 1);
  auto again = log_skill_invoke(*db, recorder(), "codex", "pdf", "PDF 处理");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
  auto other = log_skill_invoke(*db, recorder(), "claude-code", "pdf", "pdf");
  EXPECT_GT(*other, *first);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM skill_invoke_log"), 2);

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "skill-invoked");
  EXPECT_EQ(events[0].second["id"], *first);
  EXPECT_EQ(events[1].second["id"], 0);
  const auto& p = events[0].second;
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"created_at", "id", "skill_name", "skill_slug", "tool_id"}));
  EXPECT_EQ(p["skill_name"], "PDF 处理");
  std::string local = p["created_at"];
  EXPECT_TRUE(std::regex_match(local, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << local;
  auto stored = query_recent_skill_invokes(*db, 10);
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(
      std::regex_match(stored->back().created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  auto lines = trace_lines();
  ASSERT_EQ(lines.size(), 9u);
  std::string t = R"(\[\d\d:\d\d:\d\d\.\d{3}\] )";
  EXPECT_TRUE(std::regex_match(
      lines[3],
      std::regex(t + "log_skill_invoke called: tool_id=codex skill_slug=pdf skill_name=PDF 处理")));
  EXPECT_TRUE(std::regex_match(
      lines[4],
      std::regex(t + R"(about to emit skill-invoked, payload=\{"created_at":"[^"]+","id":0,)"
                     R"("skill_name":"PDF 处理","skill_slug":"pdf","tool_id":"codex"\})")))
      << lines[4];
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(t + R"(emit result: Ok\(\(\)\))")));
}

TEST_F(SkillLogTest, ANewCallAfterTheWindowReplacesTheOlderRow) {
  ASSERT_GE(*log_skill_invoke(*db, recorder(), "codex", "pdf", "pdf"), 1);
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec("UPDATE skill_invoke_log SET created_at = datetime('now', '-30 seconds')");
                }).ok());
  auto id = log_skill_invoke(*db, recorder(), "codex", "pdf", "pdf");
  ASSERT_GE(*id, 2);
  auto rows = query_recent_skill_invokes(*db, 50);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, *id);
}

TEST_F(SkillLogTest, EightThreadsAtOnceStoreOneRowAndEmitEight) {
  std::vector<int64_t> ids(8, -1);
  std::vector<std::thread> threads;
  auto emit = recorder();
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto r = log_skill_invoke(*db, emit, "codex", "xlsx", "xlsx");
      ids[i] = r.ok() ? *r : -1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](int64_t v) { return v > 0; }), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 7);
  EXPECT_EQ(events.size(), 8u);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM skill_invoke_log"), 1);
  EXPECT_EQ(trace_lines().size(), 24u);
}

TEST_F(SkillLogTest, StoreFailureEmitsNothingAndEmitFailureOnlyShowsInTheTrace) {
  auto failing = [](const std::string&, const ojson&) -> Status { return Err("window gone"); };
  auto id = log_skill_invoke(*db, failing, "codex", "pdf", "pdf");
  ASSERT_TRUE(id.ok());
  EXPECT_GE(*id, 1);
  EXPECT_EQ(trace_lines().back().substr(15), "emit result: Err(window gone)");

  ASSERT_TRUE(
      db->with_lock([](SQLite::Database& c) { c.exec("DROP TABLE skill_invoke_log"); }).ok());
  auto r = log_skill_invoke(*db, recorder(), "codex", "pdf", "pdf");
  EXPECT_EQ(r.error(), "DB insert failed: no such table: skill_invoke_log");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(trace_lines().size(), 4u);
}

}  // namespace
}  // namespace tarnwick::test
