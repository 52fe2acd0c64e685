#pragma once
// Starting and stopping the stdio MCP servers that the store records. The
// store's pid and running columns mirror what we believe and are all the front
// end sees; their writes after a start or a stop are best effort, as a failed
// write must not hide that a process was started or ended.
#include <string>
#include <vector>

#include "common/result.h"
#include "db/records.h"
#include "mcp/mcp_processes.h"

namespace tarnwick {

class Database;

// `launch` as given, with the npx-cli.js setting read from the store when the
// caller set none.
McpLaunch launch_with_settings(Database& db, const McpLaunch& launch);

// "✅ {name} 已启动 (PID {pid})". Errors: "MCP 服务器 {id} 不存在",
// "仅支持 stdio 类型的 MCP 服务器", "缺少命令", "启动失败: " + spawn_mcp_process's text.
// A server that already runs gets a second process; the first one is no longer
// tracked.
Result<std::string> start_mcp_server(Database& db, const std::string& id,
                                     const McpLaunch& launch = {});

// "✅ 已停止 (PID {pid})", or "✅ 已停止 (PID {pid} 已退出)" when the process had
// ended by itself; "进程未运行或 PID 未记录" when nothing is known to run.
Result<std::string> stop_mcp_server(Database& db, const std::string& id,
                                    const McpLaunch& launch = {});

// Ends the processes of the servers that have a pid, in list order: one item
// "{name} (PID {pid})" per process that was running, "{name} (已退出)" per one
// that had ended. Whatever else the table still tracks is ended too, without an
// item. Writes nothing to the store.
std::vector<std::string> stop_running_mcp_processes(const std::vector<McpServer>& servers,
                                                    const McpLaunch& launch = {});

// Stops every known process, then starts the enabled stdio servers: "✅ 启动: …"
// and/or "❌ 失败: …" on one line each, or "📭 暂无启用的 MCP 服务器". Fails only
// with "❌ npx 不可用 ({})".
Result<std::string> start_all_mcp(Database& db, const McpLaunch& launch = {});

// Stops every known process and disables every server: "⏹ 已停止: …" or
// "📭 没有正在运行的 MCP 服务器". Never fails.
std::string stop_all_mcp(Database& db, const McpLaunch& launch = {});

}  // namespace tarnwick
