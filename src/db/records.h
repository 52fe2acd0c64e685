/*
 * Carries database rows through the program as plain values that can be copied, compared and
 * turned into JSON. Where a record comes from a query, a row reader fills it field by field and
 * to_json later serialises it, so a new field has to be handled at both ends or it is lost on the
 * way. The defaulted operator== picks up a new field by itself. Optional members keep a NULL
 * column apart from an empty string or a zero, in comparisons as well as in JSON.
 */
#pragma once
// The store's rows as plain records. to_json writes every field in declaration
// order; an absent optional and a non-finite real are written as null, never left
// out.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace tarnwick {

struct Provider {
  std::string id;
  std::string name;
  std::string base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> api_key_signup_url;
  std::string icon;
  std::string category;
  bool enabled = false;
  int32_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
  // Equality on the prices follows floating-point rules: two absent prices are equal, but a NaN
  // differs from itself, so a record holding one does not equal its own copy.
  std::optional<double> input_price;
  std::optional<double> output_price;
  bool operator==(const Provider&) const = default;
};

struct CliTool {
  std::string id;
  std::string name;
  std::string config_type;
  std::string config_path;
  // Absent stands for a NULL column; the cli_tools table declares a set value as a reference to
  // providers(id).
  std::optional<std::string> active_provider_id;
  bool enabled = false;
  std::string description;
  bool operator==(const CliTool&) const = default;
};

struct UsageAlert {
  std::string tool_id;
  int32_t threshold_percent = 0;
  int64_t monthly_limit_tokens = 0;
  bool enabled = false;
  std::string created_at;
  std::string updated_at;
  bool operator==(const UsageAlert&) const = default;
};

struct ChatMessage {
  int64_t id = 0;
  std::string session_id;
  std::string role;
  std::string content;
  int64_t timestamp = 0;  // whole Unix seconds
  bool operator==(const ChatMessage&) const = default;
};

struct ChatSession {
  std::string id;
  std::string tool_id;
  std::string title;
  int64_t created_at = 0;  // whole Unix seconds
  int64_t updated_at = 0;
  // The chat_sessions table has no such column, so the query that fills a session has to supply
  // the count itself, at index 5.
  int64_t message_count = 0;
  bool operator==(const ChatSession&) const = default;
};

struct ConfigTemplate {
  std::string id;
  std::string name;
  std::string description;
  // Empty has two sources: a stored object without entries, and text that the reader could not
  // take as an object of strings.
  std::map<std::string, std::string> tool_provider_map;  // tool id -> provider id
  std::string created_at;
  std::string updated_at;
  bool operator==(const ConfigTemplate&) const = default;
};

struct ModelTokenUsage {
  std::string tool_id;
  std::string model;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  bool operator==(const ModelTokenUsage&) const = default;
};

// args, env and headers are the stored JSON texts, never parsed by the store.
struct McpServer {
  std::string id;
  std::string name;
  std::string transport;
  std::optional<std::string> command;
  std::optional<std::string> args;
  std::optional<std::string> url;
  std::optional<std::string> env;
  std::optional<std::string> headers;
  bool enabled = false;
  // Nothing in the record ties pid to running; a set pid beside a false running is a state it can
  // hold.
  std::optional<uint32_t> pid;
  bool running = false;
  std::string created_at;
  std::string updated_at;
  bool operator==(const McpServer&) const = default;
};

struct McpServerTool {
  std::string mcp_server_id;
  std::string tool_id;
  bool enabled = false;
  bool operator==(const McpServerTool&) const = default;
};

struct DailyUsage {
  std::string date;
  uint64_t sessions = 0;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  bool operator==(const DailyUsage&) const = default;
};

struct ToolUsageStats {
  std::string tool_id;
  std::string tool_name;
  bool supported = false;
  uint64_t total_sessions = 0;
  uint64_t total_input_tokens = 0;
  uint64_t total_output_tokens = 0;
  uint64_t total_cache_read_tokens = 0;
  uint64_t total_cache_creation_tokens = 0;
  // Compared element by element, so the same days in another order make two records unequal.
  std::vector<DailyUsage> daily;
  bool operator==(const ToolUsageStats&) const = default;
};

struct UsageTotals {
  uint64_t total_input_tokens = 0;
  uint64_t total_output_tokens = 0;
  uint64_t tool_count = 0;
  bool operator==(const UsageTotals&) const = default;
};

ojson to_json(const Provider& r);
ojson to_json(const CliTool& r);
ojson to_json(const UsageAlert& r);
// By value: a history's texts can be moved into its reply rather than copied.
ojson to_json(ChatMessage r);
ojson to_json(const ChatSession& r);
ojson to_json(const ConfigTemplate& r);
ojson to_json(const ModelTokenUsage& r);
ojson to_json(const McpServer& r);
ojson to_json(const McpServerTool& r);
ojson to_json(const DailyUsage& r);
ojson to_json(const ToolUsageStats& r);
ojson to_json(const UsageTotals& r);

}  // namespace tarnwick
