#pragma once
// The log of skill calls that the overlay window lists. Two rules keep it small:
// a pair (tool, skill slug) is not recorded twice within a window of seconds,
// and after each recorded call only the newest row of every pair stays.
//
// The command that records a call (log_skill_invoke, with its event and trace
// file) lives with the skills code; its store half is insert_skill_invoke with
// a window of 5 seconds, followed by dedup_skill_invoke_pair for the pair when
// a row was written, each under its own hold of the lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

class Database;

struct SkillInvokeLogEntry {
  int64_t id = 0;
  std::string tool_id;
  std::string skill_slug;
  std::string skill_name;
  std::string created_at;  // SQLite's datetime('now'), UTC, whole seconds
  bool operator==(const SkillInvokeLogEntry&) const = default;
};

// Counts the pair's rows stamped within the last window_secs seconds and, when
// there is none, inserts one; both under one hold of the lock, so concurrent
// calls for one pair store one row. Times compare as whole-second texts: with a
// window of 5, a row 5 s old still counts, one 6 s old does not. A negative
// window never finds a duplicate. Answers the new row id, or 0 when skipped.
Result<int64_t> insert_skill_invoke(Database& db, const std::string& tool_id,
                                    const std::string& skill_slug, const std::string& skill_name,
                                    int64_t window_secs);

// Several calls of one tool, each skill as its own slug and name: for each in
// turn the test and the insert, then (when a row was stored) the clean-up of
// its pair, all under one hold of the lock and in one transaction, so that a
// burst of calls costs the store one commit. Answers each call's row id or 0,
// in order; on a store error nothing of them is kept.
Result<std::vector<int64_t>> insert_skill_invokes(Database& db, const std::string& tool_id,
                                                  const std::vector<std::string>& skills,
                                                  int64_t window_secs);

// Largest id first, at most `limit` rows.
Result<std::vector<SkillInvokeLogEntry>> query_recent_skill_invokes(Database& db, uint32_t limit);

// Within the window (5 s when absent), deletes every row of a pair but the one
// with the largest id; older rows are never touched. A negative window deletes
// nothing. Answers the number of deleted rows.
Result<uint64_t> dedup_skill_invoke_log(Database& db, std::optional<int64_t> window_secs);

// Keeps exactly the largest-id row of every pair, whatever its age.
Result<uint64_t> dedup_skill_invoke_log_all(Database& db);

// The same for one pair alone, read through the pair's index: after a call is
// recorded only its own pair can have gained a second row.
Result<uint64_t> dedup_skill_invoke_pair(Database& db, const std::string& tool_id,
                                         const std::string& skill_slug);

// Each entry as an object built key by key, so its members come sorted:
// created_at, id, skill_name, skill_slug, tool_id.
ojson skill_invokes_to_json(const std::vector<SkillInvokeLogEntry>& entries);

}  // namespace tarnwick
