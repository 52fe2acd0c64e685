/*
 * Reads and writes single rows of the settings table, each under one hold of the store's lock.
 */
#include "db/settings.h"

#include <SQLiteCpp/Statement.h>

#include "db/database.h"
#include "db/row_readers.h"

namespace tarnwick {

Result<std::optional<std::string>> get_setting(Database& db, const std::string& key) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::optional<std::string>> {
    SQLite::Statement q(c, "SELECT value FROM settings WHERE key = ?1");
    q.bind(1, key);
    // A missing row is a success with an empty optional; the error side is left for real failures.
    if (!q.executeStep()) return std::optional<std::string>{};
    auto v = column_text(q, 0);
    if (!v) return Err(v.error());
    return std::optional<std::string>(std::move(*v));
  });
}

Status set_setting(Database& db, const std::string& key, const std::string& value) {
  return db.with_lock([&](SQLite::Database& c) {
    // REPLACE deletes the old row and inserts a new one, so a column not listed here would fall
    // back to its default.
    SQLite::Statement q(c,
                        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, "
                        "datetime('now'))");
    q.bind(1, key);
    q.bind(2, value);
    q.exec();
  });
}

}  // namespace tarnwick
