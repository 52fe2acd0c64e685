#pragma once
// Provider rows for the tests that read the store's providers: a statement run
// under the store's lock, and a provider with the key, order and state a case
// needs.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/database.h"
#include "db/providers.h"

namespace tarnwick::test {

inline void exec_sql(Database& db, const std::string& sql) {
  auto st = db.with_lock([&](SQLite::Database& c) { c.exec(sql); });
  ASSERT_TRUE(st.ok()) << st.error();
}

// A provider whose key is NULL when `key` is nullopt.
inline void add_test_provider(Database& db, const std::string& id, const std::string& base_url,
                              std::optional<std::string> key, int sort_order, bool enabled = true) {
  ASSERT_TRUE(add_provider(db, id, "Name " + id, base_url, "", "custom").ok());
  if (key) {
    ASSERT_TRUE(set_provider_api_key(db, id, *key).ok());
  }
  auto st = db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE providers SET sort_order = ?1, enabled = ?2 WHERE id = ?3");
    q.bind(1, sort_order);
    q.bind(2, enabled ? 1 : 0);
    q.bind(3, id);
    q.exec();
  });
  ASSERT_TRUE(st.ok()) << st.error();
}

}  // namespace tarnwick::test
