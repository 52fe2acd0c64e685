/*
 * Turns the stored server list into processes and back, and reports each outcome as a text for the
 * user. A start reads the row, spawns the child through npx and then writes the pid to the store.
 * A stop prefers the in-memory process table and falls back to the pid in the row, which covers
 * children that this run did not start. The bulk calls depend on order: processes are ended while
 * their rows still hold pids, and only then are the rows cleared.
 */
#include "mcp/mcp_servers.h"

#include <optional>
#include <utility>

#include "db/mcp.h"
#include "db/service_settings.h"

namespace tarnwick {

namespace {

// A failed read looks the same as an empty store, so callers go on with no servers instead of
// reporting the error.
std::vector<McpServer> servers_or_empty(Database& db) {
  auto list = get_mcp_servers(db);
  if (!list) return {};
  return std::move(*list);
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

McpLaunch launch_with_settings(Database& db, const McpLaunch& launch) {
  McpLaunch out = launch;
  if (out.npx.setting.empty()) out.npx.setting = setting_or_empty(db, kNpxCliPathSetting);
  return out;
}

Result<std::string> start_mcp_server(Database& db, const std::string& id, const McpLaunch& base) {
  std::vector<McpServer> servers = servers_or_empty(db);
  const McpServer* server = nullptr;
  for (const auto& s : servers)
    if (s.id == id) {
      server = &s;
      break;
    }
  if (!server) return Err("MCP 服务器 " + id + " 不存在");
  if (server->transport != "stdio") return Err("仅支持 stdio 类型的 MCP 服务器");
  if (!server->command) return Err("缺少命令");
  McpLaunch launch = launch_with_settings(db, base);
  auto pid = spawn_mcp_process(id, *server->command, parse_mcp_args(server->args), launch);
  if (!pid) return Err("启动失败: " + pid.error());
  (void)set_mcp_server_process(db, id, *pid, true);
  return "✅ " + server->name + " 已启动 (PID " + std::to_string(*pid) + ")";
}

Result<std::string> stop_mcp_server(Database& db, const std::string& id, const McpLaunch& launch) {
  std::optional<StopTarget> target;
  uint32_t pid = 0;
  // Taking the entry hands its pidfd to this call, so a second stop of the same id no longer finds
  // it and goes by the row.
  if (auto tracked = mcp_processes().take(id)) {
    pid = tracked->pid;
    target = stop_target_of(std::move(*tracked));
  } else {
    auto row = get_mcp_server(db, id);
    if (!row || !row->has_value() || !(*row)->running || !(*row)->pid)
      return Err("进程未运行或 PID 未记录");
    pid = *(*row)->pid;
    target = stray_stop_target(pid, *launch.npx.env);
  }
  bool killed = false;
  // Without a target the recorded pid is gone or belongs to another program: nothing is signalled,
  // yet the row is still cleared below.
  if (target) {
    std::vector<StopTarget> targets;
    targets.push_back(std::move(*target));
    killed = end_processes(targets).front();
  }
  (void)clear_mcp_server_process(db, id);
  if (killed) return "✅ 已停止 (PID " + std::to_string(pid) + ")";
  return "✅ 已停止 (PID " + std::to_string(pid) + " 已退出)";
}

std::vector<std::string> stop_running_mcp_processes(const std::vector<McpServer>& servers,
                                                    const McpLaunch& launch) {
  struct Pending {
    std::string name;
    uint32_t pid;
    // With servers A (live), B (gone) and C (live), the indexes are 0, none and 1, so running[1]
    // answers for C.
    std::optional<size_t> target;  // index into targets
  };
  std::vector<Pending> pending;
  std::vector<StopTarget> targets;
  for (const auto& s : servers) {
    if (!s.pid) continue;
    Pending p{s.name, *s.pid, std::nullopt};
    std::optional<StopTarget> t;
    if (auto tracked = mcp_processes().take(s.id)) {
      // The table's pid replaces the row's, which may be stale if its last write failed.
      p.pid = tracked->pid;
      t = stop_target_of(std::move(*tracked));
    } else {
      t = stray_stop_target(*s.pid, *launch.npx.env);
    }
    if (t) {
      p.target = targets.size();
      targets.push_back(std::move(*t));
    }
    pending.push_back(std::move(p));
  }
  // Entries the list does not explain (a server deleted while it ran, a row
  // whose pid write failed) are ours all the same and must not be orphaned.
  for (auto& rest : mcp_processes().take_all()) targets.push_back(stop_target_of(std::move(rest)));
  // One call for all targets lets them share a single grace period. The leftovers were appended
  // last, so the indexes saved in pending still hold.
  std::vector<bool> running = end_processes(targets);
  std::vector<std::string> items;
  items.reserve(pending.size());
  for (const auto& p : pending) {
    bool killed = p.target && running[*p.target];
    items.push_back(killed ? p.name + " (PID " + std::to_string(p.pid) + ")"
                           : p.name + " (已退出)");
  }
  return items;
}

Result<std::string> start_all_mcp(Database& db, const McpLaunch& base) {
  McpLaunch launch = launch_with_settings(db, base);
  std::vector<McpServer> first = servers_or_empty(db);
  bool any_known = !mcp_processes().empty();
  for (const auto& s : first) any_known = any_known || s.running || s.pid.has_value();
  if (any_known) {
    (void)stop_running_mcp_processes(first, launch);
    for (const auto& s : first) (void)clear_mcp_server_process(db, s.id);
  }
  // Checked once up front, so a missing npx gives one error and not one per server. By now the old
  // processes have already been stopped.
  auto npx = find_npx_cli(launch.npx);
  if (!npx) return Err("❌ npx 不可用 (" + npx.error() + ")");

  std::vector<McpServer> second = servers_or_empty(db);
  std::vector<std::string> started, failed;
  for (const auto& s : second) {
    if (!s.enabled || s.transport != "stdio") continue;
    // An absent command is reported as a failure, while an empty one is skipped without a word.
    if (!s.command) {
      failed.push_back(s.name + ": 缺少命令");
      continue;
    }
    if (s.command->empty()) continue;
    auto pid = spawn_mcp_process(s.id, *s.command, parse_mcp_args(s.args), launch);
    if (pid) {
      started.push_back(s.name + " (PID " + std::to_string(*pid) + ")");
    } else {
      failed.push_back(s.name + ": " + pid.error());
    }
  }
  // The pids are taken from the table, so a server whose spawn failed has no entry and its row
  // stays as it was.
  for (const auto& s : second) {
    if (!s.enabled) continue;
    if (auto pid = mcp_processes().pid_of(s.id)) (void)set_mcp_server_process(db, s.id, *pid, true);
  }
  if (started.empty() && failed.empty()) return std::string("📭 暂无启用的 MCP 服务器");
  std::string out;
  if (!started.empty()) out = "✅ 启动: " + join(started);
  if (!failed.empty()) {
    if (!out.empty()) out += "\n";
    out += "❌ 失败: " + join(failed);
  }
  return out;
}

// The stop comes first because a process missing from the table can be found only through the pid
// in its row, which the clearing below removes.
std::string stop_all_mcp(Database& db, const McpLaunch& launch) {
  std::vector<std::string> items = stop_running_mcp_processes(servers_or_empty(db), launch);
  (void)set_all_mcp_servers_enabled(db, false);
  for (const auto& s : servers_or_empty(db)) (void)clear_mcp_server_process(db, s.id);
  if (items.empty()) return "📭 没有正在运行的 MCP 服务器";
  return "⏹ 已停止: " + join(items);
}

}  // namespace tarnwick
