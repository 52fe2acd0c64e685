/*
 * Keeps one flag per tool in the detection_cache table and reads the flags back. Each operation
 * takes the store's lock once and builds its statements inside the lambda, so a SQLite failure
 * reaches the caller as an error value.
 */
#include "db/detection_cache.h"

#include <SQLiteCpp/Statement.h>

#include "db/bind.h"
#include "db/database.h"
#include "db/row_readers.h"

namespace tarnwick {

bool has_detected_before(Database& db) {
  auto r = db.with_lock([](SQLite::Database& c) -> bool {
    SQLite::Statement q(c, "SELECT 1 FROM detection_cache LIMIT 1");
    // One row is enough to answer, so LIMIT 1 ends the query there and an empty table gives false.
    return q.executeStep();
  });
  return r.ok() && *r;
}

Result<std::vector<DetectionPair>> load_detection_cache(Database& db) {
  return db.with_lock([](SQLite::Database& c) -> Result<std::vector<DetectionPair>> {
    SQLite::Statement q(c, "SELECT tool_id, installed FROM detection_cache");
    std::vector<DetectionPair> out;
    while (q.executeStep()) {
      auto p = detection_cache_from_row(q);
      if (!p) return Err(p.error());
      out.push_back(std::move(*p));
    }
    return out;
  });
}

Status save_detection_cache(Database& db, const std::vector<DetectionPair>& results) {
  return db.with_lock([&](SQLite::Database& c) {
    for (const auto& [tool_id, installed] : results) {
      // Prepared afresh for each pair, so no reset or leftover binding has to be handled between
      // rows.
      SQLite::Statement q(
          c,
          "INSERT OR REPLACE INTO detection_cache (tool_id, installed, detected_at) "
          "VALUES (?1, ?2, datetime('now'))");
      bind_text(q, 1, tool_id);
      bind_flag(q, 2, installed);
      q.exec();
    }
  });
}

Status clear_detection_cache(Database& db) {
  return db.with_lock([](SQLite::Database& c) { c.exec("DELETE FROM detection_cache"); });
}

}  // namespace tarnwick
