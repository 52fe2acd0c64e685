#pragma once
// Which provider each tool uses, and the upstream access resolved from it.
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

// What a switch hands on to the tool's files: the provider's name, its base URL
// as stored and its key (a NULL key as "").
struct SwitchedProvider {
  std::string provider_name;
  std::string base_url;
  std::string api_key;
};

// The store half of switching a tool to a provider, under the store's lock: sets
// the tool's active_provider_id, reads the provider ("Provider <id> not found:
// <cause>") and the tool's name ("Query returned no rows" for an unknown tool),
// and writes the pair's tool_provider_configs row with {"default": model} and
// active 1; the model is the one already chosen for the provider, else the
// provider catalogue's. Each statement commits on its own, so what was written
// stays when a later step fails. The caller writes the tool's files afterwards,
// with the lock released.
Result<SwitchedProvider> set_tool_active_provider(Database& db, const std::string& tool_id,
                                                  const std::string& provider_id);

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
