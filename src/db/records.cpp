/*
 * Converts database records to JSON objects, with one to_json overload per record type. Optional
 * fields go through the opt helpers, so an absent value becomes an explicit null and the member
 * itself is still there. Nothing here reads the database or computes totals: the values are copied
 * from records the caller has already filled.
 */
#include "db/records.h"

#include <cmath>

namespace tarnwick {
namespace {

// Absent and empty stay distinct: no value gives null, an empty string gives "".
ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

// nlohmann would write NaN and infinities as null anyway, but only when dumping;
// making it explicit keeps the value null for callers that inspect the object.
ojson opt(const std::optional<double>& v) {
  // v tests for presence, not for the number, so a price of 0.0 stays 0.0. The test also comes
  // first because *v must not be read when the optional is empty.
  return v && std::isfinite(*v) ? ojson(*v) : ojson(nullptr);
}

// Zero counts as a value: a server stopped with pid 0 shows 0, while one whose pid was cleared to
// NULL shows null.
ojson opt(const std::optional<uint32_t>& v) { return v ? ojson(*v) : ojson(nullptr); }

}  // namespace

ojson to_json(const Provider& r) {
  ojson j = ojson::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["base_url"] = r.base_url;
  // The key goes out exactly as the record holds it, so whoever writes this object out writes the
  // key too.
  j["api_key"] = opt(r.api_key);
  j["api_key_signup_url"] = opt(r.api_key_signup_url);
  j["icon"] = r.icon;
  j["category"] = r.category;
  j["enabled"] = r.enabled;
  j["sort_order"] = r.sort_order;
  j["created_at"] = r.created_at;
  j["updated_at"] = r.updated_at;
  j["input_price"] = opt(r.input_price);
  j["output_price"] = opt(r.output_price);
  return j;
}

ojson to_json(const CliTool& r) {
  ojson j = ojson::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["config_type"] = r.config_type;
  j["config_path"] = r.config_path;
  j["active_provider_id"] = opt(r.active_provider_id);
  j["enabled"] = r.enabled;
  j["description"] = r.description;
  return j;
}

ojson to_json(const UsageAlert& r) {
  ojson j = ojson::object();
  j["tool_id"] = r.tool_id;
  j["threshold_percent"] = r.threshold_percent;
  j["monthly_limit_tokens"] = r.monthly_limit_tokens;
  j["enabled"] = r.enabled;
  j["created_at"] = r.created_at;
  j["updated_at"] = r.updated_at;
  return j;
}

// Taken by value so that the strings can be moved into the object. A caller that passes a
// temporary avoids copying the content, and one that passes a named record keeps it intact.
ojson to_json(ChatMessage r) {
  ojson j = ojson::object();
  j["id"] = r.id;
  j["session_id"] = std::move(r.session_id);
  j["role"] = std::move(r.role);
  j["content"] = std::move(r.content);
  j["timestamp"] = r.timestamp;
  return j;
}

ojson to_json(const ChatSession& r) {
  ojson j = ojson::object();
  j["id"] = r.id;
  j["tool_id"] = r.tool_id;
  j["title"] = r.title;
  j["created_at"] = r.created_at;
  j["updated_at"] = r.updated_at;
  j["message_count"] = r.message_count;
  return j;
}

ojson to_json(const ConfigTemplate& r) {
  ojson j = ojson::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["description"] = r.description;
  // Created as an object up front, so a template without entries gives {} and not null.
  ojson map = ojson::object();
  for (const auto& [k, v] : r.tool_provider_map) map[k] = v;
  j["tool_provider_map"] = std::move(map);
  j["created_at"] = r.created_at;
  j["updated_at"] = r.updated_at;
  return j;
}

ojson to_json(const ModelTokenUsage& r) {
  ojson j = ojson::object();
  j["tool_id"] = r.tool_id;
  j["model"] = r.model;
  j["input_tokens"] = r.input_tokens;
  j["output_tokens"] = r.output_tokens;
  return j;
}

ojson to_json(const McpServer& r) {
  ojson j = ojson::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["transport"] = r.transport;
  j["command"] = opt(r.command);
  // args, env and headers stay plain strings even when their text is itself JSON: a stored []
  // comes out as the string "[]", and the receiver has to parse it a second time.
  j["args"] = opt(r.args);
  j["url"] = opt(r.url);
  j["env"] = opt(r.env);
  j["headers"] = opt(r.headers);
  j["enabled"] = r.enabled;
  j["pid"] = opt(r.pid);
  j["running"] = r.running;
  j["created_at"] = r.created_at;
  j["updated_at"] = r.updated_at;
  return j;
}

ojson to_json(const McpServerTool& r) {
  ojson j = ojson::object();
  j["mcp_server_id"] = r.mcp_server_id;
  j["tool_id"] = r.tool_id;
  j["enabled"] = r.enabled;
  return j;
}

ojson to_json(const DailyUsage& r) {
  ojson j = ojson::object();
  j["date"] = r.date;
  j["sessions"] = r.sessions;
  j["input_tokens"] = r.input_tokens;
  j["output_tokens"] = r.output_tokens;
  return j;
}

ojson to_json(const ToolUsageStats& r) {
  ojson j = ojson::object();
  j["tool_id"] = r.tool_id;
  j["tool_name"] = r.tool_name;
  j["supported"] = r.supported;
  j["total_sessions"] = r.total_sessions;
  j["total_input_tokens"] = r.total_input_tokens;
  j["total_output_tokens"] = r.total_output_tokens;
  j["total_cache_read_tokens"] = r.total_cache_read_tokens;
  j["total_cache_creation_tokens"] = r.total_cache_creation_tokens;
  // The totals above are taken from the record and not summed from these days, so they agree only
  // if whoever filled the record made them agree.
  j["daily"] = to_json_array(r.daily);
  return j;
}

// Carries input and output tokens only; the cache counts of ToolUsageStats have no member here.
ojson to_json(const UsageTotals& r) {
  ojson j = ojson::object();
  j["total_input_tokens"] = r.total_input_tokens;
  j["total_output_tokens"] = r.total_output_tokens;
  j["tool_count"] = r.tool_count;
  return j;
}

}  // namespace tarnwick
