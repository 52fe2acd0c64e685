#pragma once
// Stale files in the agents' session folders (~/.vazor/agents/*/sessions):
// copies of deleted sessions, backups, locks and all but the newest checkpoints.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

struct CleanupReport {
  uint64_t deleted_files = 0;
  uint64_t freed_bytes = 0;
  uint64_t kept_checkpoints = 0;
  uint64_t removed_checkpoints = 0;
  uint64_t removed_deleted = 0;
  uint64_t removed_bak = 0;
  uint64_t removed_lock = 0;
  double current_session_size_mb = 0.0;
};

ojson cleanup_report_json(const CleanupReport& r);

// The session folders in listing order. Only real folders count: a "sessions"
// (or agent entry) that is a symbolic link leads somewhere else, whose files are
// not ours to remove. Never fails; no agents folder means an empty list.
std::vector<std::filesystem::path> find_session_dirs(const Env& env = process_env());

// Removes one entry of an open folder; answers 0 or an errno value. Empty:
// unlinkat(2), which never removes a folder. Tests swap it to reach failures
// that permissions cannot cause when they run as root.
using UnlinkEntry = std::function<int(int dir_fd, const std::string& name)>;

// Removes what the rules select, keeping the newest `keep_checkpoints` of each
// session (1 when absent; 0 is refused). Only successful unlinks are counted.
Result<CleanupReport> cleanup_sessions_cache(std::optional<uint64_t> keep_checkpoints,
                                             const Env& env = process_env(),
                                             const UnlinkEntry& unlink_entry = {});

// What cleanup_sessions_cache with one checkpoint kept would answer now.
Result<CleanupReport> estimate_cleanable_space(const Env& env = process_env());

}  // namespace tarnwick
