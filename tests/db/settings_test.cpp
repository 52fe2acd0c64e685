/*
 * Checks that settings written to a store in a new temporary directory read back as written, that
 * a second write to a key replaces its row, and that SQL failures come back as error text in the
 * result. Each test opens its own store. States that the setter is not used for, such as an old
 * time or a NULL value, are arranged with raw SQL through with_lock.
 */
#include "db/settings.h"
#include "db_fixture.h"

namespace tarnwick {
namespace {

using test::count;
using test::make_temp_dir;
using test::open_store;

TEST(Settings, MissingKeyIsNoneAndValuesRoundTrip) {
  auto db = open_store(make_temp_dir("set"));
  ASSERT_TRUE(db);
  auto none = get_setting(*db, "never");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"theme", "dark"}, {"k'; DROP TABLE settings; --", "v\0x"}, {"中文", "值"}}) {
    ASSERT_TRUE(set_setting(*db, k, v).ok());
    auto got = get_setting(*db, k);
    ASSERT_TRUE(got.ok()) << got.error();
    // The fallback text makes an absent key differ from the stored empty value in the first case.
    EXPECT_EQ(got->value_or("<none>"), v) << k;
  }
}

TEST(Settings, SecondWriteReplacesTheRowWithAFreshTime) {
  auto db = open_store(make_temp_dir("set"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(set_setting(*db, "k", "one").ok());
  // Backdating makes the later comparison strict: two writes within one second could otherwise
  // carry equal times.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec("UPDATE settings SET updated_at = '2000-01-01 00:00:00'");
                }).ok());
  ASSERT_TRUE(set_setting(*db, "k", "two").ok());
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM settings WHERE updated_at > '2000-01-01 00:00:00'"),
            1);
  EXPECT_EQ(get_setting(*db, "k")->value_or(""), "two");
}

TEST(Settings, NonTextValueAndMissingTableAreErrors) {
  auto db = open_store(make_temp_dir("set"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec("INSERT INTO settings (key, value) VALUES ('n', NULL)");
                }).ok());
  EXPECT_EQ(get_setting(*db, "n").error(), "Invalid column type Null at index: 0, name: value");

  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) { c.exec("DROP TABLE settings"); }).ok());
  EXPECT_EQ(get_setting(*db, "k").error(), "no such table: settings");
  EXPECT_EQ(set_setting(*db, "k", "v").error(), "no such table: settings");
  EXPECT_FALSE(db->poisoned());
}

}  // namespace
}  // namespace tarnwick
