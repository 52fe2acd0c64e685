/*
 * Checks how a skill invocation is recorded: a call goes to the store, then to an emitter, and
 * leaves its steps in a trace file. A second call for the same tool and slug within five seconds
 * answers id 0 and stores nothing, but is still emitted; after that window the new row replaces
 * the old one. The fixture opens a fresh store for each test, while the trace file has one fixed
 * path that SetUp must clear before lines are counted. Cost and batching are measured through
 * SQLite's own hooks, on the same connection the logging uses.
 */
#include "skills/skill_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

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
    // The path is the same for each test, so lines left by an earlier one would upset the exact
    // line counts below.
    fs::remove(trace_file);
  }
  // Returns an emitter that keeps each event and reports success. It holds a pointer to the
  // fixture, so it must not outlive the test.
  SkillEventEmitter recorder() {
    return [this](const std::string& name, const ojson& payload) -> Status {
      // The eight-thread test calls one emitter from all its threads, and emplace_back on a shared
      // vector needs the lock.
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
  // Must name the very file the logging code writes to, otherwise trace_lines() would find nothing
  // to count.
  fs::path trace_file = per_user_temp_dir() / "tarnwick_skill_invoke_debug.log";
};

TEST_F(SkillLogTest, RepeatWithinFiveSecondsAnswersZeroAndStillEmits) {
  auto first = log_skill_invoke(*db, recorder(), "codex", "pdf", "PDF 处理");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_GE(*first, 1);
  auto again = log_skill_invoke(*db, recorder(), "codex", "pdf", "PDF 处理");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
  // The window applies to the pair of tool and slug, so the same slug under another tool gets a
  // row and a higher id.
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
  // The order of the keys is compared as well as their names; the trace line checked below prints
  // the payload in this order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"created_at", "id", "skill_name", "skill_slug", "tool_id"}));
  EXPECT_EQ(p["skill_name"], "PDF 处理");
  std::string local = p["created_at"];
  // The emitted time has a T between date and time, whereas the stored one, checked next, has a
  // space.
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
  // Moving the row 30 seconds back puts it outside the five-second window without making the test
  // wait.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec("UPDATE skill_invoke_log SET created_at = datetime('now', '-30 seconds')");
                }).ok());
  auto id = log_skill_invoke(*db, recorder(), "codex", "pdf", "pdf");
  // The replacement gets a new id and does not take over the old one.
  ASSERT_GE(*id, 2);
  auto rows = query_recent_skill_invokes(*db, 50);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, *id);
}

TEST_F(SkillLogTest, EightThreadsAtOnceStoreOneRowAndEmitEight) {
  // Both the starting value and a failed call are -1, so a failure counts neither as the one
  // stored row nor as one of the seven repeats. Each thread writes only its own element.
  std::vector<int64_t> ids(8, -1);
  std::vector<std::thread> threads;
  auto emit = recorder();
  for (int i = 0; i < 8; ++i) {
    // i is copied because the loop changes it while the threads run; the rest is shared by
    // reference until the joins below.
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
  // Eight calls of three lines each: none is lost or run together when threads write at once.
  EXPECT_EQ(trace_lines().size(), 24u);
}

TEST_F(SkillLogTest, StoreFailureEmitsNothingAndEmitFailureOnlyShowsInTheTrace) {
  auto failing = [](const std::string&, const ojson&) -> Status { return Err("window gone"); };
  auto id = log_skill_invoke(*db, failing, "codex", "pdf", "pdf");
  ASSERT_TRUE(id.ok());
  EXPECT_GE(*id, 1);
  // The prefix [hh:mm:ss.mmm] with its trailing space is 15 characters long.
  EXPECT_EQ(trace_lines().back().substr(15), "emit result: Err(window gone)");

  ASSERT_TRUE(
      db->with_lock([](SQLite::Database& c) { c.exec("DROP TABLE skill_invoke_log"); }).ok());
  auto r = log_skill_invoke(*db, recorder(), "codex", "pdf", "pdf");
  EXPECT_EQ(r.error(), "DB insert failed: no such table: skill_invoke_log");
  EXPECT_TRUE(events.empty());
  // The successful call left three lines and the failed one just one more, so it stopped before
  // the emit step.
  EXPECT_EQ(trace_lines().size(), 4u);
}

// SQLite's virtual-machine steps, in hundreds, that `f` costs the store.
template <class F>
long store_steps(Database& db, F&& f) {
  long steps = 0;
  // SQLite calls this after every 100 virtual-machine instructions. Returning 0 lets the statement
  // go on; any other value would interrupt it.
  auto hook = [](void* n) {
    ++*static_cast<long*>(n);
    return 0;
  };
  EXPECT_TRUE(db.with_lock([&](SQLite::Database& c) {
                  sqlite3_progress_handler(c.getHandle(), 100, hook, &steps);
                }).ok());
  f();
  EXPECT_TRUE(db.with_lock([&](SQLite::Database& c) {
                  // The handler points at a local variable, so it must be taken off the connection
                  // before this function returns.
                  sqlite3_progress_handler(c.getHandle(), 0, nullptr, nullptr);
                }).ok());
  return steps;
}

// A call reads the rows of its own pair, not the log: its cost is the same
// beside 20,000 rows of other skills stored a moment ago (which the
// five-second test sees too) as in an empty log.
TEST_F(SkillLogTest, ACallCostsTheSameWhateverTheLogHolds) {
  // Each measurement covers two calls, so the three results can be compared directly. A null
  // emitter is accepted and keeps events out of the picture.
  const long empty = store_steps(*db, [&] {
    ASSERT_GE(*log_skill_invoke(*db, nullptr, "codex", "pdf", "pdf"), 1);
    ASSERT_GE(*log_skill_invoke(*db, nullptr, "codex", "doc", "doc"), 1);
  });
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec(
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                      "20000) INSERT INTO skill_invoke_log (tool_id, skill_slug) SELECT 'codex', "
                      "'s' || i FROM n");
                }).ok());
  const long full = store_steps(*db, [&] {
    ASSERT_GE(*log_skill_invoke(*db, nullptr, "codex", "xlsx", "xlsx"), 1);
    ASSERT_GE(log_skill_invokes(*db, nullptr, "codex", {"c", "d"})->at(1), 1);
  });
  // The bound is loose enough for small differences: if the empty log costs 3, anything up to 15
  // passes. A scan of 20,000 rows would be far above it.
  EXPECT_LT(full, 2 * empty + 10) << "empty log: " << empty;
  // The 20,000 filler rows plus pdf, doc, xlsx, c and d.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM skill_invoke_log"), 20005);
  // Many at once cost what they would one by one.
  const long many = store_steps(*db, [&] {
    ASSERT_TRUE(log_skill_invokes(*db, nullptr, "codex", {"e", "f"}).ok());
  });
  EXPECT_LT(many, 2 * empty + 10) << "empty log: " << empty;
}

// Many calls at once: each recorded as one call is, a few hundred to a
// commit.
TEST_F(SkillLogTest, ManyCallsAtOnceShareCommits) {
  std::vector<std::string> skills;
  for (int i = 0; i < 1000; ++i) skills.push_back("s" + std::to_string(i));
  skills.push_back("s7");  // named twice: the second is a repeat
  long commits = 0;
  ASSERT_TRUE(db->with_lock([&](SQLite::Database& c) {
                  // A commit hook must return 0, since any other value turns the commit into a
                  // rollback.
                  sqlite3_commit_hook(
                      c.getHandle(),
                      [](void* n) {
                        ++*static_cast<long*>(n);
                        return 0;
                      },
                      &commits);
                }).ok());
  auto ids = log_skill_invokes(*db, recorder(), "codex", skills);
  ASSERT_TRUE(ids.ok()) << ids.error();
  // 1001 calls in at most four commits means at least one commit carries 251 or more. The hook
  // stays in place, so the count is checked before the test writes again.
  EXPECT_LE(commits, 4);
  ASSERT_EQ(ids->size(), skills.size());
  // The last id is left out because it belongs to the second s7, which is a repeat inside the same
  // batch.
  EXPECT_TRUE(std::all_of(ids->begin(), ids->end() - 1, [](int64_t id) { return id > 0; }));
  EXPECT_EQ(ids->back(), 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM skill_invoke_log"), 1000);
  ASSERT_EQ(events.size(), skills.size());
  // Events keep the order of the slugs passed in, and the slug also serves as the name, since a
  // batch passes none.
  EXPECT_EQ(events[3].second["skill_slug"], "s3");
  EXPECT_EQ(events[3].second["skill_name"], "s3");
  EXPECT_EQ(events[3].second["id"], (*ids)[3]);
  EXPECT_EQ(trace_lines().size(), 3 * skills.size());

  // Within five seconds every one is a repeat; an older pair's row is replaced.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec(
                      "UPDATE skill_invoke_log SET created_at = datetime('now', '-30 seconds') "
                      "WHERE skill_slug = 's5'");
                }).ok());
  // s4 is still inside the window and answers 0. s5 was aged above, so it gets an id beyond the
  // last of the first batch while the row count stays at 1000.
  auto again = log_skill_invokes(*db, recorder(), "codex", {"s4", "s5"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)[0], 0);
  EXPECT_GT((*again)[1], (*ids)[999]);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM skill_invoke_log"), 1000);
  EXPECT_EQ(count(*db, "SELECT MAX(id) FROM skill_invoke_log WHERE skill_slug = 's5'"),
            (*again)[1]);

  ASSERT_TRUE(
      db->with_lock([](SQLite::Database& c) { c.exec("DROP TABLE skill_invoke_log"); }).ok());
  // The recorded events of the earlier batches must go, or the emptiness check below would say
  // nothing about the failed call.
  events.clear();
  auto failed = log_skill_invokes(*db, recorder(), "codex", {"x"});
  EXPECT_EQ(failed.error(), "DB insert failed: no such table: skill_invoke_log");
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace tarnwick::test
