#pragma once
// What the tools' own files say, found by a plain text search rather than a
// parse, so a file in any of the three formats (or a broken one) is answered
// the same way. Nothing here writes or touches the store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/json.h"

namespace tarnwick {

struct ToolApiSummary {
  std::string tool_id;
  std::string tool_name;
  std::optional<std::string> provider_name;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key_masked;
};

struct ToolConfigInfo {
  std::string tool_id;
  std::string tool_name;
  std::string config_path;
  std::string config_type;
  // The listing never opens a file, so these are always null.
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> provider_name;
};

ojson to_json(const ToolApiSummary& s);
ojson to_json(const ToolConfigInfo& c);

// The value after the first `"name":`: a quoted text up to the next double quote
// (no escapes), else the run of letters, digits, "-", "_", ":" and "/".
std::optional<std::string> read_config_value(std::string_view content, std::string_view name);

// More than 8 characters: the first four, "...", the last four; else "****".
std::string mask_api_key(std::string_view key);

// Nothing for a tool without a file here or when the home folder is unknown;
// a summary with three nulls when the file is missing.
std::optional<ToolApiSummary> get_current_tool_config(const std::string& tool_id,
                                                      const Env& env = process_env());

// Seven entries; empty when the home folder is unknown.
std::vector<ToolConfigInfo> get_all_tool_configs(const Env& env = process_env());

}  // namespace tarnwick
