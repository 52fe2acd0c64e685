#pragma once
// MCP server records, their links to tools, and the topology view. Starting and
// stopping servers lives in the process code, which records the process state
// here and ignores the errors of those writes. Its stop-all sequence is
// get_mcp_servers, set_all_mcp_servers_enabled(false), get_mcp_servers again,
// then clear_mcp_server_process for each: every server stays disabled until it
// is enabled again, on purpose.
//
// No operation here opens a transaction; a failure part-way keeps the earlier
// statements' effects.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/records.h"

namespace tarnwick {

class Database;

// New servers are enabled, not running, with no pid. A duplicate id fails with
// "添加 MCP 服务器失败: " + SQLite's text. args, env and headers are stored as
// given, never parsed; absent values are NULL.
Status add_mcp_server(Database& db, const std::string& id, const std::string& name,
                      const std::string& transport, const std::optional<std::string>& command,
                      const std::optional<std::string>& args, const std::optional<std::string>& url,
                      const std::optional<std::string>& env,
                      const std::optional<std::string>& headers);

// None for an unknown id (not an error).
Result<std::optional<McpServer>> get_mcp_server(Database& db, const std::string& id);

// Oldest first by created_at; servers of the same second in SQLite's order.
Result<std::vector<McpServer>> get_mcp_servers(Database& db);

// Replaces every editable column: an absent optional becomes NULL. pid, running
// and created_at stay. Errors carry "更新 MCP 服务器失败: ". Unknown ids succeed.
Status update_mcp_server_record(Database& db, const std::string& id, const std::string& name,
                                const std::string& transport,
                                const std::optional<std::string>& command,
                                const std::optional<std::string>& args,
                                const std::optional<std::string>& url,
                                const std::optional<std::string>& env,
                                const std::optional<std::string>& headers, bool enabled);

// Deletes the server's links, then the server. A failure of the first answers
// SQLite's text alone; of the second "删除 MCP 服务器失败: " + the text (the links
// stay deleted). Unknown ids succeed.
Status delete_mcp_server(Database& db, const std::string& id);

// Stopping one server records pid 0 and running false; its pid then reads 0.
Status set_mcp_server_process(Database& db, const std::string& id, int64_t pid, bool running);
Status clear_mcp_server_process(Database& db, const std::string& id);

// Every row at once. Errors carry "批量更新 MCP 状态失败: ".
Status set_all_mcp_servers_enabled(Database& db, bool enabled);

// The server's links, enabled or not, in SQLite's order.
Result<std::vector<McpServerTool>> get_mcp_server_tools(Database& db,
                                                        const std::string& mcp_server_id);

// Enabled servers with an enabled link to the tool, in SQLite's order.
Result<std::vector<McpServer>> get_tool_mcp_servers(Database& db, const std::string& tool_id);

// Creates the link or changes only its flag; switching off keeps the row.
// Errors (an unknown server or tool fails on its foreign key) carry
// "设置 MCP 服务器关联失败: ".
Status set_mcp_server_tool_link(Database& db, const std::string& mcp_server_id,
                                const std::string& tool_id, bool enabled);

// Topology pieces; keys come out sorted because each object is built key by key.
// {"enabled","id","name","tool_ids","transport"} per server, in server order.
json topology_server_nodes(const std::vector<McpServer>& servers,
                           const std::vector<McpServerTool>& links);
// {"enabled","tool_id"} for each link of the server (compared byte for byte),
// switched-off ones included.
json topology_tool_links(const std::string& server_id, const std::vector<McpServerTool>& links);
// {"description","has_mcp","id","name"} per tool; has_mcp looks at the links'
// flags only, not at the linked server's.
json topology_tool_nodes(const std::vector<CliTool>& tools,
                         const std::vector<McpServerTool>& links);
// [mcp_server_id, tool_id] for every enabled link, whatever its server's state.
json topology_connections(const std::vector<McpServerTool>& links);

// {"connections","servers","tools"}. Takes the lock three times in turn (servers,
// tools, links), so the lists need not come from one moment. Unreadable link
// rows are left out; a failure while stepping ends the link list there.
Result<json> get_mcp_topology(Database& db);

}  // namespace tarnwick
