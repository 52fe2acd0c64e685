#pragma once
// Shared set-up for the store's tests: a fresh application-data folder per test,
// and a direct second connection for arranging damaged files or rows that the
// store itself would never write.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/database.h"
#include "provider_catalogue/provider_catalogue.h"
#include "support/sandbox.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick::test {

// The store holds one tool row per catalogued tool, for the suites whose point
// is not how many there are.
inline int64_t tool_count() { return static_cast<int64_t>(tool_rows().size()); }
// The provider rows a fresh store holds: the presets and the rows of schema
// versions, for the same suites.
inline int64_t stored_provider_count() {
  int64_t n = 0;
  for (const ProviderRow& r : provider_rows()) n += r.storing != ProviderStoring::None;
  return n;
}

inline std::unique_ptr<Database> open_store(const std::filesystem::path& dir) {
  auto db = Database::init(dir);
  if (!db) ADD_FAILURE() << "init failed: " << db.error();
  return db ? std::move(*db) : nullptr;
}

// A second connection for arranging fixtures; closed before the store reopens.
inline SQLite::Database raw(const std::filesystem::path& dir) {
  return SQLite::Database((dir / "tarnwick.db").string(), SQLite::OPEN_READWRITE);
}

inline int64_t count(SQLite::Database& c, const std::string& sql) {
  SQLite::Statement q(c, sql);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

inline int64_t count(Database& db, const std::string& sql) {
  auto r = db.with_lock([&](SQLite::Database& c) { return count(c, sql); });
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : -1;
}

// Runs SQL on the store's own connection; a failure fails the calling test.
inline void exec(Database& db, const std::string& sql) {
  auto st = db.with_lock([&](SQLite::Database& c) { c.exec(sql); });
  ASSERT_TRUE(st.ok()) << st.error();
}

// The first column of the first row as text, with markers for no row, NULL and errors.
inline std::string one_text(Database& db, const std::string& sql) {
  auto r = db.with_lock([&](SQLite::Database& c) -> std::string {
    SQLite::Statement q(c, sql);
    if (!q.executeStep()) return "<no row>";
    return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
  });
  return r.ok() ? *r : "<error " + r.error() + ">";
}

}  // namespace tarnwick::test
