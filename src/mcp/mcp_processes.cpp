#include "mcp/mcp_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/fs.h"
#include "platform/path_search.h"
#include "process/runner.h"

namespace tarnwick {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void McpProcessTable::insert(const std::string& id, TrackedProcess p) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.insert_or_assign(id, std::move(p));
}

std::optional<uint32_t> McpProcessTable::pid_of(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.pid;
}

std::optional<TrackedProcess> McpProcessTable::take(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  TrackedProcess p = std::move(it->second);
  entries_.erase(it);
  return p;
}

std::vector<TrackedProcess> McpProcessTable::take_all() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<TrackedProcess> out;
  out.reserve(entries_.size());
  for (auto& [id, p] : entries_) out.push_back(std::move(p));
  entries_.clear();
  return out;
}

bool McpProcessTable::empty() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.empty();
}

McpProcessTable& mcp_processes() {
  // Never destroyed: a worker may still use it while the process exits.
  static McpProcessTable* table = new McpProcessTable();
  return *table;
}

Result<uint32_t> spawn_mcp_process(const std::string& id, const std::string& command,
                                   const std::vector<std::string>& args, const McpLaunch& launch) {
  auto npx = find_npx_cli(launch.npx);
  if (!npx) return Err(npx.error());
  ProcessSpec spec;
  spec.argv = {"node", *npx, "--yes", command};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env_set = launch.child_env;
  spec.new_process_group = true;
  // Nobody reads the server's output. /dev/null rather than a pipe we close:
  // a server that logs would otherwise die of EPIPE on its first line.
  auto child = spawn_child(spec, {StdioMode::Null, StdioMode::Null, StdioMode::Null});
  if (!child) return Err("启动失败: " + child.error());
  if (child->pid() <= 0) return Err("无法获取 PID");
  TrackedProcess tracked;
  tracked.pid = static_cast<uint32_t>(child->pid());
  // Our own copy, taken while the child cannot yet have been reaped, so it
  // names this process and no later holder of the pid.
  if (child->pidfd() >= 0) tracked.pidfd = UniqueFd(::fcntl(child->pidfd(), F_DUPFD_CLOEXEC, 0));
  uint32_t pid = tracked.pid;
  mcp_processes().insert(id, std::move(tracked));
  child->detach();
  return pid;
}

namespace {

// A /proc file of a process that ends while it is being read fails with ESRCH
// (through a stream that error is thrown); it reads as no process.
std::string read_small_file(const fs::path& p) {
  auto bytes = read_file_bytes(p);
  return bytes ? std::move(*bytes) : std::string();
}

// The state letter of /proc/<pid>/stat, or 0 when there is no such process.
char proc_state(const std::string& pid) {
  std::string stat = read_small_file(fs::path("/proc") / pid / "stat");
  // "pid (comm) state …"; comm may itself hold ") ".
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

bool pid_held_by_live_process(uint32_t pid) {
  char st = proc_state(std::to_string(pid));
  return st != 0 && st != 'Z' && st != 'X' && st != 'x';
}

// Whether the process itself (not its group) still runs; a zombie does not.
bool target_running(const StopTarget& t) {
  if (t.pidfd.get() >= 0) {
    pollfd p{t.pidfd.get(), POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r == 0;
  }
  return ::kill(static_cast<pid_t>(t.pid), 0) == 0;
}

void signal_target(const StopTarget& t, int sig) {
  bool sent = false;
#ifdef SYS_pidfd_send_signal
  if (t.pidfd.get() >= 0) {
    long rc = ::syscall(SYS_pidfd_send_signal, t.pidfd.get(), sig, nullptr, 0);
    sent = rc == 0 || errno != ENOSYS;
  }
#endif
  if (!sent && t.pidfd.get() < 0 && target_running(t)) ::kill(static_cast<pid_t>(t.pid), sig);
  // The group outlives its leader while members remain; they are what a stop
  // must not leave behind. Once the leader is gone its pid may be reused, and a
  // new holder that leads a group of its own (every shell job does) is not ours.
  if (!t.group || !group_has_live_members(static_cast<int>(t.pid))) return;
  if (!target_running(t) && pid_held_by_live_process(t.pid)) return;
  ::kill(-static_cast<pid_t>(t.pid), sig);
}

bool target_gone(const StopTarget& t) {
  if (target_running(t)) return false;
  return !t.group || !group_has_live_members(static_cast<int>(t.pid));
}

bool wait_all_gone(const std::vector<StopTarget>& targets, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    bool all = true;
    for (const auto& t : targets)
      if (!target_gone(t)) {
        all = false;
        break;
      }
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool is_node_binary(const fs::path& exe, const Env& env) {
  std::string name = exe.filename().string();
  // A node upgraded while the server ran shows as "node (deleted)".
  if (auto cut = name.find(" (deleted)"); cut != std::string::npos) name.resize(cut);
  if (name == "node" || name == "nodejs") return true;
  std::error_code ec;
  for (const auto& n : find_executables("node", env)) {
    fs::path real = fs::canonical(n, ec);
    if (!ec && real == exe) return true;
  }
  return false;
}

bool runs_npx(const std::string& cmdline) {
  if (cmdline.find("npx-cli.js") != std::string::npos) return true;
  // npm overwrites its argv with its title, "npm exec <command> <args…>".
  return cmdline.starts_with("npm exec");
}

}  // namespace

StopTarget stop_target_of(TrackedProcess p) {
  StopTarget t;
  t.pid = p.pid;
  t.pidfd = std::move(p.pidfd);
  t.group = true;
  return t;
}

std::optional<StopTarget> stray_stop_target(uint32_t pid, const Env& env) {
  if (pid <= 1 || pid > static_cast<uint32_t>(INT_MAX)) return std::nullopt;
  const pid_t p = static_cast<pid_t>(pid);
  if (p == ::getpid()) return std::nullopt;
  StopTarget t;
  t.pid = pid;
  t.pidfd = UniqueFd(open_pidfd(p));
  if (t.pidfd.get() < 0 && ::kill(p, 0) != 0) return std::nullopt;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc / "exe", ec);
  if (ec || !is_node_binary(exe, env)) return std::nullopt;
  std::string cmdline = read_small_file(proc / "cmdline");
  for (char& c : cmdline)
    if (c == '\0') c = ' ';
  if (!runs_npx(cmdline)) return std::nullopt;
  t.group = ::getpgid(p) == p;
  // Still alive now, so what /proc told us was about this very process: the
  // pid cannot have been handed on while the pidfd's process lives.
  if (!target_running(t)) return std::nullopt;
  return t;
}

std::vector<bool> end_processes(std::vector<StopTarget>& targets) {
  std::vector<bool> running;
  running.reserve(targets.size());
  for (const auto& t : targets) running.push_back(target_running(t));
  for (const auto& t : targets) signal_target(t, SIGTERM);
  if (!wait_all_gone(targets, 2000ms)) {
    for (const auto& t : targets)
      if (!target_gone(t)) signal_target(t, SIGKILL);
    (void)wait_all_gone(targets, 1000ms);
  }
  return running;
}

bool group_has_live_members(int pgid) {
  if (pgid <= 1) return false;
  DIR* d = ::opendir("/proc");
  if (!d) return ::kill(-pgid, 0) == 0;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (*n < '0' || *n > '9') continue;
    std::string stat = read_small_file(fs::path("/proc") / n / "stat");
    // "pid (comm) state ppid pgrp …"; comm may itself hold ") ".
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') continue;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 3, "%d %d", &ppid, &pgrp) != 2) continue;
    if (pgrp == pgid) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace tarnwick
