/*
 * Records skill calls in skill_invoke_log, skips a call whose tool and slug were logged within a
 * window, and prunes the older rows of a pair. The _held helpers work on a connection whose lock
 * the caller already has, so the single and the batch insert share the same SQL. The single insert
 * leaves the pruning to its caller, while the batch prunes after each stored row inside its
 * transaction. The row id decides which row of a pair is kept; created_at only serves the window
 * tests and the listing.
 */
#include "db/skill_log.h"

#include <SQLiteCpp/Statement.h>

#include "db/bind.h"
#include "db/database.h"
#include "db/row_readers.h"
#include "db/savepoint.h"

namespace tarnwick {
namespace {

// datetime('now', "-<N> seconds"); a negative N gives "--5 seconds", which
// SQLite rejects as a modifier, so the comparison is with NULL and never true.
std::string window_modifier(int64_t secs) {
  // A window of 5 gives "-5 seconds". A window of 0 gives "-0 seconds", so a row stamped in the
  // current second still counts.
  std::string m = "-";
  return m.append(std::to_string(secs)).append(" seconds");
}

// The duplicate test and the insert, on a connection the caller holds.
Result<int64_t> insert_held(SQLite::Database& c, const std::string& tool_id,
                            const std::string& skill_slug, const std::string& skill_name,
                            int64_t window_secs) {
  SQLite::Statement q(c,
                      "SELECT COUNT(*) FROM skill_invoke_log WHERE tool_id = ?1 AND skill_slug = "
                      "?2 AND created_at >= datetime('now', ?3)");
  bind_text(q, 1, tool_id);
  bind_text(q, 2, skill_slug);
  bind_text(q, 3, window_modifier(window_secs));
  if (!q.executeStep()) return Err("Query returned no rows");
  auto n = column_i64(q, 0);
  if (!n) return Err(n.error());
  // insert_skill_invokes tests for this 0 to leave out the clean-up.
  if (*n > 0) return int64_t{0};

  // created_at is not named, so the table's default stamps the row, and the window test above
  // compares with that stamp.
  SQLite::Statement ins(
      c, "INSERT INTO skill_invoke_log (tool_id, skill_slug, skill_name) VALUES (?1, ?2, ?3)");
  bind_text(ins, 1, tool_id);
  bind_text(ins, 2, skill_slug);
  bind_text(ins, 3, skill_name);
  ins.exec();
  // Must come before any other insert on this connection, which would change the answer.
  return c.getLastInsertRowid();
}

uint64_t dedup_pair_held(SQLite::Database& c, const std::string& tool_id,
                         const std::string& skill_slug) {
  // Of the ids 3, 7 and 9 of one pair only 9 stays. For a pair without rows MAX is NULL, the
  // comparison is never true and nothing is deleted.
  SQLite::Statement q(c,
                      "DELETE FROM skill_invoke_log WHERE tool_id = ?1 AND skill_slug = ?2 AND "
                      "id < (SELECT MAX(id) FROM skill_invoke_log WHERE tool_id = ?1 AND "
                      "skill_slug = ?2)");
  bind_text(q, 1, tool_id);
  bind_text(q, 2, skill_slug);
  return static_cast<uint64_t>(q.exec());
}

}  // namespace

Result<int64_t> insert_skill_invoke(Database& db, const std::string& tool_id,
                                    const std::string& skill_slug, const std::string& skill_name,
                                    int64_t window_secs) {
  return db.with_lock([&](SQLite::Database& c) -> Result<int64_t> {
    return insert_held(c, tool_id, skill_slug, skill_name, window_secs);
  });
}

Result<std::vector<int64_t>> insert_skill_invokes(Database& db, const std::string& tool_id,
                                                  const std::vector<std::string>& skills,
                                                  int64_t window_secs) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::vector<int64_t>> {
    // Each early return below leaves without commit(), which drops the rows stored so far.
    NestedTransaction tx(c, "skill_invokes");
    std::vector<int64_t> ids;
    ids.reserve(skills.size());
    for (const auto& skill : skills) {
      // Rows of earlier turns are already visible to this test: with a window of 5 and an empty
      // log, the list a, b, a gives two new ids and then 0.
      auto id = insert_held(c, tool_id, skill, skill, window_secs);
      if (!id) return Err(id.error());
      if (*id > 0) dedup_pair_held(c, tool_id, skill);
      ids.push_back(*id);
    }
    tx.commit();
    return ids;
  });
}

Result<std::vector<SkillInvokeLogEntry>> query_recent_skill_invokes(Database& db, uint32_t limit) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::vector<SkillInvokeLogEntry>> {
    SQLite::Statement q(c,
                        "SELECT id, tool_id, skill_slug, skill_name, created_at FROM "
                        "skill_invoke_log ORDER BY id DESC LIMIT ?1");
    // Widened so that a large limit stays positive; SQLite takes a negative LIMIT as no limit at
    // all.
    q.bind(1, static_cast<int64_t>(limit));
    std::vector<SkillInvokeLogEntry> out;
    while (q.executeStep()) {
      SkillInvokeLogEntry e;
      auto id = column_i64(q, 0);
      if (!id) return Err(id.error());
      e.id = *id;
      // The numbers are the column positions of the SELECT above, so a change to its column order
      // must be made here too.
      for (auto [index, field] : {std::pair{1, &e.tool_id}, std::pair{2, &e.skill_slug},
                                  std::pair{3, &e.skill_name}, std::pair{4, &e.created_at}}) {
        auto t = column_text(q, index);
        if (!t) return Err(t.error());
        *field = std::move(*t);
      }
      out.push_back(std::move(e));
    }
    return out;
  });
}

Result<uint64_t> dedup_skill_invoke_log(Database& db, std::optional<int64_t> window_secs) {
  return db.with_lock([&](SQLite::Database& c) -> Result<uint64_t> {
    // With a window of 5, a pair with id 4 from a minute ago and ids 5 and 6 from 2 s ago loses
    // only 5: 6 is its largest id and 4 fails the last test. That last test is also what stops a
    // negative window: the subquery is then empty and NOT IN holds for every row.
    SQLite::Statement q(c,
                        "DELETE FROM skill_invoke_log WHERE id NOT IN ("
                        " SELECT MAX(id) FROM skill_invoke_log"
                        " GROUP BY tool_id, skill_slug"
                        " HAVING MAX(created_at) >= datetime('now', ?1)"
                        ") AND created_at >= datetime('now', ?1)");
    bind_text(q, 1, window_modifier(window_secs.value_or(5)));
    return static_cast<uint64_t>(q.exec());
  });
}

Result<uint64_t> dedup_skill_invoke_log_all(Database& db) {
  return db.with_lock([&](SQLite::Database& c) -> Result<uint64_t> {
    // Without the time tests, each pair adds its largest id to the list of rows to keep.
    SQLite::Statement q(c,
                        "DELETE FROM skill_invoke_log WHERE id NOT IN ("
                        " SELECT MAX(id) FROM skill_invoke_log GROUP BY tool_id, skill_slug"
                        ")");
    return static_cast<uint64_t>(q.exec());
  });
}

Result<uint64_t> dedup_skill_invoke_pair(Database& db, const std::string& tool_id,
                                         const std::string& skill_slug) {
  return db.with_lock([&](SQLite::Database& c) -> Result<uint64_t> {
    return dedup_pair_held(c, tool_id, skill_slug);
  });
}

ojson skill_invokes_to_json(const std::vector<SkillInvokeLogEntry>& entries) {
  ojson out = ojson::array();
  for (const auto& e : entries) {
    // Filled as a json, which sorts its keys, and converted afterwards; an ojson filled directly
    // would keep the order of these assignments and start with id.
    json j = json::object();
    j["id"] = e.id;
    j["tool_id"] = e.tool_id;
    j["skill_slug"] = e.skill_slug;
    j["skill_name"] = e.skill_name;
    j["created_at"] = e.created_at;
    out.push_back(ojson(j));
  }
  return out;
}

}  // namespace tarnwick
