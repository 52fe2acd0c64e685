/*
 * Checks two small tables of the store through their public calls: the cached answers on which
 * tools are installed, and the saved templates that map tools to providers. Each test opens a
 * store in a fresh folder, works through the calls under test, and uses with_lock to plant values
 * or times by raw SQL on the same connection. The planted rows show how the readers treat damaged
 * data, which differs by table and column. Steps within a test build on the rows left by earlier
 * ones, so their order matters.
 */
#include <chrono>

#include "db/detection_cache.h"
#include "db/templates.h"
#include "db_fixture.h"

namespace tarnwick {
namespace {

using test::count;
using test::make_temp_dir;
using test::open_store;

TEST(DetectionCache, SaveLoadReplaceAndClear) {
  auto db = open_store(make_temp_dir("det"));
  ASSERT_TRUE(db);
  EXPECT_FALSE(has_detected_before(*db));
  EXPECT_TRUE(load_detection_cache(*db)->empty());
  // Saving an empty list succeeds but leaves no row, so it does not count as an earlier detection.
  ASSERT_TRUE(save_detection_cache(*db, {}).ok());
  EXPECT_FALSE(has_detected_before(*db));

  // The list names codex twice, and the later entry wins: true is overwritten by false instead of
  // the second row being refused.
  ASSERT_TRUE(
      save_detection_cache(*db, {{"codex", true}, {"codex", false}, {"opencode", true}}).ok());
  EXPECT_TRUE(has_detected_before(*db));
  // A later save leaves the tools it does not name alone.
  ASSERT_TRUE(save_detection_cache(*db, {{"qoder-cli", true}}).ok());
  auto got = load_detection_cache(*db);
  ASSERT_TRUE(got.ok()) << got.error();
  std::map<std::string, bool> m(got->begin(), got->end());
  EXPECT_EQ(
      m, (std::map<std::string, bool>{{"codex", false}, {"opencode", true}, {"qoder-cli", true}}));

  // A flag of 2 loads without an error but reads as false, so being non-zero is not enough to
  // count as installed.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec("UPDATE detection_cache SET installed = 2 WHERE tool_id = 'opencode'");
                }).ok());
  got = load_detection_cache(*db);
  m = std::map<std::string, bool>(got->begin(), got->end());
  EXPECT_FALSE(m["opencode"]);

  ASSERT_TRUE(clear_detection_cache(*db).ok());
  // The second clear meets an empty table and still has to succeed.
  ASSERT_TRUE(clear_detection_cache(*db).ok());
  EXPECT_FALSE(has_detected_before(*db));
}

TEST(DetectionCache, FailuresReadAsFalseOrErrorText) {
  auto db = open_store(make_temp_dir("det"));
  ASSERT_TRUE(db);
  // SQLite keeps 'yes' as text even in an integer column. has_detected_before needs no readable
  // flag and still says true, while the load fails as a whole and names the column by its
  // zero-based index.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec("INSERT INTO detection_cache (tool_id, installed) VALUES ('x', 'yes')");
                }).ok());
  EXPECT_TRUE(has_detected_before(*db));
  EXPECT_EQ(load_detection_cache(*db).error(),
            "Invalid column type Text at index: 1, name: installed");
  ASSERT_TRUE(
      db->with_lock([](SQLite::Database& c) { c.exec("DROP TABLE detection_cache"); }).ok());
  // With the table gone the yes-or-no question answers false and hides the error, while the save
  // passes on SQLite's own message without a prefix.
  EXPECT_FALSE(has_detected_before(*db));
  EXPECT_EQ(save_detection_cache(*db, {{"codex", true}}).error(), "no such table: detection_cache");
}

TEST(ConfigTemplates, InsertListUpdateDelete) {
  auto db = open_store(make_temp_dir("tpl"));
  ASSERT_TRUE(db);
  using namespace std::chrono;
  // The id is built from the clock as hexadecimal seconds followed by hexadecimal nanoseconds: 26
  // is 1a and 300 is 12c, which gives tpl_1a12c.
  FixedClock clock(system_clock::time_point(seconds(26) + nanoseconds(300)));
  auto empty = insert_config_template(*db, "empty", "", {}, clock);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->id, "tpl_1a12c");
  EXPECT_TRUE(empty->tool_provider_map.empty());
  EXPECT_EQ(empty->created_at, empty->updated_at);
  // An empty map is stored as the text {} and not as NULL.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM config_templates WHERE tool_provider_map = '{}'"), 1);

  // The same instant gives the same id, which the primary key refuses.
  EXPECT_EQ(insert_config_template(*db, "dup", "", {}, clock).error(),
            "UNIQUE constraint failed: config_templates.id");

  // Moving on by one second changes the seconds part of the id, so the next insert no longer
  // collides with the first.
  clock.advance(seconds(1));
  std::map<std::string, std::string> map{{"codex", "deepseek"}, {"claude-code", "kimi"}};
  auto full = insert_config_template(*db, "full", "两个", map, clock);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->tool_provider_map, map);

  // Make the second one the older, then update it: it moves to the front.
  ASSERT_TRUE(db->with_lock([&](SQLite::Database& c) {
                  // Both rows get fixed past times, so the order does not hang on how fast the
                  // test ran. The first template stays at 2001 and the second goes back to 2000,
                  // which puts the first in front.
                  c.exec(
                      "UPDATE config_templates SET created_at = '2001-01-01 00:00:00', "
                      "updated_at = '2001-01-01 00:00:00'");
                  SQLite::Statement q(
                      c,
                      "UPDATE config_templates SET created_at = '2000-01-01 "
                      "00:00:00', updated_at = '2000-01-01 00:00:00' WHERE id = ?1");
                  q.bind(1, full->id);
                  q.exec();
                }).ok());
  EXPECT_EQ((*list_config_templates(*db))[0].id, empty->id);
  ASSERT_TRUE(
      update_config_template_record(*db, full->id, "renamed", "d", {{"codex", "kimi"}}).ok());
  auto list = list_config_templates(*db);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "renamed");
  // The creation time is still 2000 although the row now leads, so the list is ordered by the
  // update time, newest first.
  EXPECT_EQ((*list)[0].created_at, "2000-01-01 00:00:00");
  EXPECT_EQ((*list)[0].tool_provider_map, (std::map<std::string, std::string>{{"codex", "kimi"}}));

  // An unknown id is not an error for update or delete. The final count of one also shows that the
  // update did not insert a row for it.
  ASSERT_TRUE(update_config_template_record(*db, "tpl_none", "x", "", {}).ok());
  ASSERT_TRUE(delete_config_template(*db, "tpl_none").ok());
  ASSERT_TRUE(delete_config_template(*db, full->id).ok());
  EXPECT_EQ(list_config_templates(*db)->size(), 1u);
}

TEST(ConfigTemplates, UnreadableMapsReadAsEmpty) {
  auto db = open_store(make_temp_dir("tpl"));
  ASSERT_TRUE(db);
  // Each case pairs the stored text with the number of map entries expected back. One value that
  // is not a string empties the whole map: in the fourth case the good codex entry is lost along
  // with the null.
  const std::vector<std::pair<std::string, size_t>> cases = {{"[]", 0},
                                                             {"", 0},
                                                             {"{\"codex\":5}", 0},
                                                             {"{\"codex\":\"kimi\",\"x\":null}", 0},
                                                             {"not json", 0},
                                                             {"{\"codex\":\"kimi\"}", 1}};
  for (const auto& entry : cases) {
    // A structured binding cannot be captured by clang 14's lambdas.
    const std::string& stored = entry.first;
    const size_t size = entry.second;
    ASSERT_TRUE(db->with_lock([&](SQLite::Database& c) {
                    // The insert below reuses the id 't', so the row of the previous case has to
                    // go first.
                    c.exec("DELETE FROM config_templates");
                    SQLite::Statement q(
                        c,
                        "INSERT INTO config_templates (id, name, tool_provider_map) "
                        "VALUES ('t', 'n', ?1)");
                    q.bind(1, stored);
                    q.exec();
                  }).ok());
    auto list = list_config_templates(*db);
    ASSERT_TRUE(list.ok()) << stored << ": " << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].tool_provider_map.size(), size) << stored;
  }
  // A missing creation time is treated more strictly than a bad map: it fails the whole list.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec("UPDATE config_templates SET created_at = NULL");
                }).ok());
  EXPECT_FALSE(list_config_templates(*db).ok());
}

}  // namespace
}  // namespace tarnwick
