#pragma once
// Which provider each tool uses, and the upstream access resolved from it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/records.h"

namespace tarnwick {

class Database;

// Every tool row by id ascending. One unreadable row fails the whole listing.
Result<std::vector<CliTool>> get_cli_tools(Database& db);

// The tool's active_provider_id; none both for a tool without a row and for a
// tool without a provider.
Result<std::optional<std::string>> get_active_provider_for_tool(Database& db,
                                                                const std::string& tool_id);

// Writes a tool's own configuration files for a base URL and key; success or one
// error text.
using ConfigWriterFn = std::function<Status(const std::string& tool_id, const std::string& base_url,
                                            const std::string& api_key)>;

// Switches a tool to a provider. Under the store's lock: sets the tool's
// active_provider_id, reads the provider ("Provider <id> not found: <cause>") and
// the tool's name ("Query returned no rows" for an unknown tool), and writes the
// pair's tool_provider_configs row with {"default": model}, the model
// coming from a fixed table by provider id ("gpt-3.5-turbo" for ids not in it),
// and active 1. Then, with the lock released (the writer may use the store),
// calls `writer` with the tool id, the provider's base URL and its key (a NULL
// key as ""); the model is not passed. Answers the provider's name, or
// "写入配置失败: " + the writer's text. Nothing written to the store is undone on
// a later failure.
Result<std::string> set_tool_active_provider(Database& db, const std::string& tool_id,
                                             const std::string& provider_id,
                                             const ConfigWriterFn& writer);

// A tool's upstream access: the active provider's key (never empty) and base
// URL, and the model its mapping names ("" when it names none).
struct ToolApiConfig {
  std::string api_key;
  std::string base_url;
  std::string model;
};

// The page's form: {"api_key", "base_url", "model"}, all strings.
ojson to_json(const ToolApiConfig& c);

// The tool's upstream access (an empty model is a success). Fails with "工具 '<tool>' 未配置活跃
// Provider", "Provider '<id>' 不存在: <cause>" or "Provider '<id>' 未配置 API Key". Each step
// leaves a "[get_tool_api_config] ..." trace line in the debug log; the key
// appears there only as its length.
Result<ToolApiConfig> load_tool_api_config(Database& db, const std::string& tool_id);

}  // namespace tarnwick
