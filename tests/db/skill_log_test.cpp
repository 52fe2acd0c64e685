/*
 * Exercises the log of skill invocations: inserting with a repeat window, removing duplicates
 * afterwards, and listing recent rows. An insert answers the new row id, or 0 when the same tool
 * and slug pair was stored within the window. Ages are arranged by rewriting created_at with
 * SQLite's own clock instead of sleeping. The window test retries through insert_after, because
 * its exact distances hold only while that clock stays within one second.
 */
#include <atomic>
#include <thread>

#include "db/skill_log.h"
#include "db_fixture.h"

namespace tarnwick {
namespace {

using test::count;
using test::make_temp_dir;
using test::open_store;

// Moves every row of the pair back by `secs` from SQLite's current second and
// records the same pair again. Answers false when SQLite's clock ticked over
// in between, since the whole-second comparison would then test a different
// distance.
bool insert_after(Database& db, int secs, Result<int64_t>& out) {
  // Asks SQLite for the time, not the C++ clock, because created_at is set from the same source
  // here.
  auto second = [&] { return count(db, "SELECT CAST(strftime('%s','now') AS INTEGER)"); };
  int64_t before = second();
  EXPECT_TRUE(db.with_lock([&](SQLite::Database& c) {
                  // A row stored by an attempt that straddled a tick is dropped.
                  c.exec(
                      "DELETE FROM skill_invoke_log WHERE id <> (SELECT MIN(id) FROM "
                      "skill_invoke_log)");
                  // Rewrites the surviving row relative to the current second, so a retry starts
                  // again from exactly `secs`; with 5 the modifier bound is "-5 seconds".
                  SQLite::Statement q(c,
                                      "UPDATE skill_invoke_log SET created_at = "
                                      "datetime('now', ?1)");
                  q.bind(1, std::string("-").append(std::to_string(secs)).append(" seconds"));
                  q.exec();
                }).ok());
  // The result is stored even when the answer is false, so a caller that retries overwrites it
  // with the next attempt.
  out = insert_skill_invoke(db, "codex", "pdf", "pdf", 5);
  return second() == before;
}

TEST(SkillLog, RepeatWithinWindowIsSkippedAndOtherPairsAreNot) {
  auto db = open_store(make_temp_dir("skl"));
  ASSERT_TRUE(db);
  auto first = insert_skill_invoke(*db, "codex", "pdf", "PDF", 5);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_GE(*first, 1);
  // A different name does not make the call new.
  EXPECT_EQ(*insert_skill_invoke(*db, "codex", "pdf", "other", 5), 0);
  EXPECT_GT(*insert_skill_invoke(*db, "claude-code", "pdf", "PDF", 5), *first);
  EXPECT_GT(*insert_skill_invoke(*db, "codex", "xlsx", "XLSX", 5), *first);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM skill_invoke_log"), 3);
  // A negative window makes the modifier invalid: no duplicate is ever found.
  EXPECT_GE(*insert_skill_invoke(*db, "codex", "pdf", "PDF", -5), 1);
}

TEST(SkillLog, WindowComparesWholeSeconds) {
  auto db = open_store(make_temp_dir("skl"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(insert_skill_invoke(*db, "codex", "pdf", "pdf", 5).ok());

  // Starts at -1, which is neither the 0 of a skipped call nor a row id, so an unset result fails
  // the check below.
  Result<int64_t> five(int64_t{-1});
  // The call sits in the condition, so it runs at least once and at most six times, stopping at
  // the first attempt that stayed within one second.
  for (int tries = 0; !insert_after(*db, 5, five) && tries < 5; ++tries) {
  }
  ASSERT_TRUE(five.ok()) << five.error();
  EXPECT_EQ(*five, 0) << "a row 5 s old is still within the window";

  Result<int64_t> six(int64_t{-1});
  for (int tries = 0; !insert_after(*db, 6, six) && tries < 5; ++tries) {
  }
  ASSERT_TRUE(six.ok()) << six.error();
  EXPECT_GE(*six, 1) << "a row 6 s old is outside the window";

  // Two rows of the pair remain, 6 s apart. The unlimited dedup removes the older one, so the
  // survivor must carry the id that the last insert answered.
  EXPECT_EQ(*dedup_skill_invoke_log_all(*db), 1u);
  auto rows = query_recent_skill_invokes(*db, 50);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, *six);
}

TEST(SkillLog, ConcurrentCallsForOnePairStoreOneRow) {
  auto db = open_store(make_temp_dir("skl"));
  ASSERT_TRUE(db);
  std::atomic<int> stored{0}, skipped{0}, failed{0};
  // Holds the threads back until all eight exist, so that their inserts overlap instead of running
  // one after another as each thread starts.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      auto r = insert_skill_invoke(*db, "codex", "pdf", "pdf", 5);
      // Three outcomes are told apart: an error, 0 for a duplicate, and a row id. One stored and
      // seven skipped means that the duplicate check and the insert act as one step across
      // threads.
      if (!r) {
        ++failed;
      } else if (*r == 0) {
        ++skipped;
      } else {
        ++stored;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(skipped.load(), 7);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM skill_invoke_log"), 1);
}

TEST(SkillLog, DedupKeepsNewestPerPairWithinWindow) {
  auto db = open_store(make_temp_dir("skl"));
  ASSERT_TRUE(db);
  // One pair at 10, 3 and 1 seconds ago (ids rising), and a second pair once.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec(
                      "INSERT INTO skill_invoke_log (tool_id, skill_slug, created_at) VALUES "
                      "('codex','pdf',datetime('now','-10 seconds')),"
                      "('codex','pdf',datetime('now','-3 seconds')),"
                      "('codex','pdf',datetime('now','-1 seconds')),"
                      "('codex','xlsx',datetime('now','-2 seconds'))");
                }).ok());
  // A negative window deletes nothing, so the rows are still complete for the next call.
  EXPECT_EQ(*dedup_skill_invoke_log(*db, -5), 0u);
  // Without a window the default applies. Id 2 is 2 s older than id 3 and goes; id 1 is 7 s older
  // than id 2 and stays.
  auto n = dedup_skill_invoke_log(*db, std::nullopt);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1u);
  auto rows = query_recent_skill_invokes(*db, 50);
  ASSERT_TRUE(rows.ok());
  std::vector<int64_t> ids;
  for (const auto& r : *rows) ids.push_back(r.id);
  // The list runs by falling id, not by time: id 4 comes first although its created_at is a second
  // older than that of id 3.
  EXPECT_EQ(ids, (std::vector<int64_t>{4, 3, 1}));

  // With no time limit id 1 also gives way to id 3, while the single xlsx row stays. The second
  // run finds nothing left to delete.
  EXPECT_EQ(*dedup_skill_invoke_log_all(*db), 1u);
  EXPECT_EQ(*dedup_skill_invoke_log_all(*db), 0u);
}

TEST(SkillLog, RecentListOrderLimitAndJsonForm) {
  auto db = open_store(make_temp_dir("skl"));
  ASSERT_TRUE(db);
  EXPECT_TRUE(query_recent_skill_invokes(*db, 50)->empty());
  for (const char* slug : {"a", "b", "c"}) {
    ASSERT_TRUE(insert_skill_invoke(*db, "codex", slug, std::string("n-") + slug, 5).ok());
  }
  EXPECT_TRUE(query_recent_skill_invokes(*db, 0)->empty());
  auto rows = query_recent_skill_invokes(*db, 2);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].skill_slug, "c");
  EXPECT_EQ((*rows)[1].skill_slug, "b");

  std::string text = dump_json(skill_invokes_to_json({(*rows)[0]}));
  EXPECT_EQ(text, "[{\"created_at\":\"" + (*rows)[0].created_at +
                      "\",\"id\":3,\"skill_name\":\"n-c\",\"skill_slug\":\"c\","
                      "\"tool_id\":\"codex\"}]");

  // One row with a NULL created_at fails the whole listing; it is not skipped.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec(
                      "INSERT INTO skill_invoke_log (tool_id, skill_slug, created_at) "
                      "VALUES ('codex','d',NULL)");
                }).ok());
  EXPECT_FALSE(query_recent_skill_invokes(*db, 50).ok());
}

}  // namespace
}  // namespace tarnwick
