#pragma once
// The children started for MCP servers. Each runs `node <npx-cli.js> --yes
// <command> <args…>` as the leader of its own process group, because npm
// starts the real server as a grandchild under `sh -c`: only a signal to the
// whole group ends it. The runner's reaper waits for every child, so none
// lingers as a zombie, and the table keeps a pidfd of each, so a stop never
// signals a pid that the system has since handed to someone else.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/result.h"
#include "mcp/npx.h"

namespace tarnwick {

// Everything a start needs beyond the server's row.
struct McpLaunch {
  NpxSearch npx{};
  // Set on top of our own environment for the child (the server's stored env
  // is not applied: the child inherits ours).
  std::map<std::string, std::string> child_env{};
};

// A descriptor closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

struct TrackedProcess {
  uint32_t pid = 0;
  UniqueFd pidfd{};  // -1 on kernels without pidfd_open
};

// Server id -> the process started for it. Every call is atomic on its own;
// nothing is held while a process is signalled or waited for.
class McpProcessTable {
 public:
  // Replaces an older entry of the same id; that process keeps running untracked.
  void insert(const std::string& id, TrackedProcess p);
  std::optional<uint32_t> pid_of(const std::string& id) const;
  std::optional<TrackedProcess> take(const std::string& id);
  std::vector<TrackedProcess> take_all();
  bool empty() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, TrackedProcess> entries_;
};

// The process-wide table, created on first use and never destroyed.
McpProcessTable& mcp_processes();

// Starts the server's child and records it in mcp_processes(). Errors: the text
// of find_npx_cli, "启动失败: " + the system's text, "无法获取 PID".
Result<uint32_t> spawn_mcp_process(const std::string& id, const std::string& command,
                                   const std::vector<std::string>& args,
                                   const McpLaunch& launch = {});

// A process to end: its pid, a pidfd when we have one, and whether the signal
// goes to its whole group.
struct StopTarget {
  uint32_t pid = 0;
  UniqueFd pidfd{};
  bool group = false;
};

StopTarget stop_target_of(TrackedProcess p);

// A pid from the store with no entry in the table, e.g. left by an earlier run.
// It is a target only while it is still a node process running npx-cli.js (or
// under the title npm gives itself, "npm exec …"); never 0, 1, our own pid or a
// pid above INT_MAX. None when it is gone or belongs to another program.
std::optional<StopTarget> stray_stop_target(uint32_t pid, const Env& env = process_env());

// Ends every target: SIGTERM to each (its group when `group`), up to ~2 s for
// all of them to go, then SIGKILL to what is left. Answers, per target, whether
// its own process was still running when the stop began.
std::vector<bool> end_processes(std::vector<StopTarget>& targets);

// True while some process other than a zombie belongs to process group `pgid`.
bool group_has_live_members(int pgid);

}  // namespace tarnwick
