#pragma once
// The nine managed tools, compiled in. Nothing here is read from a file, the
// store or the network; the store's cli_tools rows are seeded separately and are
// not kept in step with this table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"

namespace tarnwick {

// Where a tool's configuration folder lies.
enum class ConfigBase {
  Home,         // relative to the home folder
  RoamingData,  // relative to the roaming application-data folder
  None,         // the tool has no folder of its own
};

struct ToolRow {
  std::string id;
  std::string name;                   // display name
  std::string icon;                   // empty when the tool has none
  std::vector<std::string> commands;  // searched along PATH in this order
  ConfigBase config_base;
  std::string config_dir;  // relative to config_base, "/"-separated
  std::optional<std::string> npm_package;
  std::string main_config;  // relative to the home folder; empty when none
  std::string config_type;  // config_type of the seeded cli_tools row
  std::string launch_name;  // empty when the tool cannot be launched
};

// One of the environment items that detection reports beside the tools.
struct EnvItem {
  std::string id;
  std::string name;
  std::string icon;
  std::vector<std::string> commands;
};

// All nine rows, in the order claude-code, claude-desktop, codex, gemini-cli,
// opencode, openclaw, hermes-agent, qoder-cli, deepseek-cli.
const std::vector<ToolRow>& tool_rows();
// Byte-exact lookup: no trimming, no case folding.
const ToolRow* find_tool(std::string_view tool_id);

const std::vector<EnvItem>& env_items();

// The subsets each tool operation walks, in the order it walks them.
const std::vector<std::string>& package_tool_ids();          // npm_package_for_tool
const std::vector<std::string>& command_tool_ids();          // command_name_for_tool
const std::vector<std::string>& detection_tool_ids();        // detect_tools_detail
const std::vector<std::string>& installed_check_tool_ids();  // detect_installed_tools_cmd
const std::vector<std::string>& launch_tool_ids();           // launch_tool
const std::vector<std::string>& install_refused_tool_ids();  // install_npm_tool
const std::vector<std::string>& removal_refused_tool_ids();  // uninstall_npm_tool

// The DeepSeek CLI is published by an outside party under a scoped name that may
// change, so its package is a setting: this variable overrides the default.
inline constexpr const char* kDeepSeekCliPackageVar = "TARNWICK_DEEPSEEK_CLI_PACKAGE";
inline constexpr const char* kDeepSeekCliPackageDefault = "@deepseek-cli/cli";

// Nothing for claude-desktop and for ids outside the table.
std::optional<std::string> npm_package_for_tool(std::string_view tool_id,
                                                const Env& env = process_env());
// The first command name; empty for claude-desktop and for ids outside the table
// (callers answer "unknown tool").
std::string command_name_for_tool(std::string_view tool_id);

}  // namespace tarnwick
