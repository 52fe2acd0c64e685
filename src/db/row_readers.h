#pragma once
// Strict readers from one result row to a record. SQLiteCpp's getters coerce
// (NULL reads as 0 or ""), which would hand the program values nobody stored, so
// every reader checks the stored type first and answers a conversion error that
// names the column's position instead.
//
// Readers read only the current row of a stepped statement; the caller holds the
// store's lock. They never throw.
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/records.h"

namespace tarnwick {

// The conversion kinds, one column each. Building blocks for the readers below
// and for queries that read a single value.
Result<std::string> column_text(const SQLite::Statement& q, int index);
Result<std::optional<std::string>> column_opt_text(const SQLite::Statement& q, int index);
Result<int32_t> column_i32(const SQLite::Statement& q, int index);
Result<int64_t> column_i64(const SQLite::Statement& q, int index);
Result<std::optional<double>> column_opt_real(const SQLite::Statement& q,
                                              int index);  // INTEGER widened
Result<std::optional<uint32_t>> column_opt_u32(const SQLite::Statement& q, int index);
Result<bool> column_flag_eq1(const SQLite::Statement& q, int index);  // i32; true only for 1
Result<bool> column_flag_ne0(const SQLite::Statement& q, int index);  // i32; true unless 0
Result<bool> column_bool(const SQLite::Statement& q, int index);      // any INTEGER; true unless 0
// TEXT parsed as an object of strings; any other text gives an empty map.
Result<std::map<std::string, std::string>> column_json_map(const SQLite::Statement& q, int index);

// Record readers; each expects its query's columns in the order given.
// id, name, base_url, api_key, api_key_signup_url, icon, category, enabled,
// sort_order, created_at, updated_at, input_price, output_price
Result<Provider> provider_from_row(const SQLite::Statement& q);
// id, name, config_type, config_path, active_provider_id, enabled, description
Result<CliTool> cli_tool_from_row(const SQLite::Statement& q);
// id, name, transport, command, args, url, env, headers, enabled, created_at,
// updated_at, pid, running
Result<McpServer> mcp_server_from_row(const SQLite::Statement& q);
// mcp_server_id, tool_id, enabled
Result<McpServerTool> mcp_server_tool_from_row(const SQLite::Statement& q);
// tool_id, threshold_percent, monthly_limit_tokens, enabled, created_at, updated_at
Result<UsageAlert> usage_alert_from_row(const SQLite::Statement& q);
// tool_id, installed
Result<std::pair<std::string, bool>> detection_cache_from_row(const SQLite::Statement& q);
// id, session_id, role, content, timestamp
Result<ChatMessage> chat_message_from_row(const SQLite::Statement& q);
// id, tool_id, title, created_at, updated_at, message count
Result<ChatSession> chat_session_from_row(const SQLite::Statement& q);
// id, name, description, tool_provider_map, created_at, updated_at
Result<ConfigTemplate> config_template_from_row(const SQLite::Statement& q);

// Export readers: one object of the export document per row, keys sorted on
// output like every object the program builds key by key.
// id, name, base_url, api_key, api_key_signup_url, icon, category, enabled, sort_order
Result<json> export_provider_row(const SQLite::Statement& q);
// tool_id, provider_id, model_mapping (the stored text, not parsed), active
Result<json> export_tool_provider_config_row(const SQLite::Statement& q);
// id (written as tool_id), active_provider_id
Result<json> export_tool_active_provider_row(const SQLite::Statement& q);
// id, name, transport, command, args, url, env, headers, enabled
Result<json> export_mcp_server_row(const SQLite::Statement& q);
// mcp_server_id, tool_id, enabled
Result<json> export_mcp_server_tool_row(const SQLite::Statement& q);

// The first session whose id equals `id` byte for byte.
std::optional<ChatSession> find_chat_session_by_id(std::vector<ChatSession> sessions,
                                                   const std::string& id);

}  // namespace tarnwick
