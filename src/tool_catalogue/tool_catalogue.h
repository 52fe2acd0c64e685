#pragma once
// The nine managed tools, compiled in: one row per tool with a cell for each
// fact that some part of the program keeps about it (the store's seeded rows,
// detection, npm, launching, the files a switch writes and the reader reads,
// MCP entries, memory files, terminals, usage). Where two parts treat a tool
// differently on purpose, the difference is a cell of its own, so that no part
// keeps a second list. Nothing here is read from a file, the store or the
// network, and the module depends on common alone so that every other module
// may read it.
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

// How a tool comes onto the machine, which decides what the npm commands allow.
enum class InstallWay {
  Npm,         // installed, upgraded and removed through npm
  BuiltIn,     // installation refused as built in; upgrade and removal still through npm
  VendorPage,  // from its vendor's download page; installation and npm removal refused
};

// Each member has its own initialiser, so a row names only the cells it fills
// (GCC's missing-field warning spares only members that have one).
struct ToolRow {
  std::string id{};
  std::string name{};                   // display name, also of the seeded row
  std::string icon{};                   // empty when the tool has none
  std::vector<std::string> commands{};  // searched along PATH in this order
  ConfigBase config_base = ConfigBase::None;
  std::string config_dir{};  // relative to config_base, "/"-separated
  std::optional<std::string> npm_package{};
  // The package can be replaced by this environment variable when it is set and
  // not empty: an outside publisher's name may change without a new release.
  std::string npm_package_var{};
  InstallWay install = InstallWay::Npm;
  std::string download_page{};  // for InstallWay::VendorPage

  // The seeded cli_tools row: its place in the seeding order, its config_type
  // and its description.
  int seed_position = 0;
  std::string config_type{};
  std::string description{};

  bool detection_row = false;        // reported by detect_tools_detail
  bool installed_check_row = false;  // found installed by detect_installed_tools_cmd

  std::string launch_name{};  // empty when the tool cannot be launched
  // Set for a tool whose access token the launch hands over in this variable,
  // read from the tool's config_file.
  std::string launch_token_var{};

  // Paths below are relative to the home folder, "/"-separated; empty for none.
  std::string config_file{};  // what a provider switch writes and the listing shows
  std::string read_file{};    // what get_current_tool_config reads
  std::string mcp_file{};     // where the tool reads "mcpServers" from
  // A second file that gets the same "mcpServers" when it already exists.
  std::string mcp_mirror_file{};
  std::vector<std::string> memory_files{};  // in the order they are listed

  std::string terminal_name{};  // empty when the tool has no terminal session
};

// One of the environment items that detection reports beside the tools.
struct EnvItem {
  std::string id;
  std::string name;
  std::string icon;
  std::vector<std::string> commands;
};

// All nine rows, in the order claude-code, claude-desktop, codex, gemini-cli,
// opencode, openclaw, hermes-agent, qoder-cli, deepseek-cli; the usage
// summaries walk them in this order too.
const std::vector<ToolRow>& tool_rows();
// Byte-exact lookup: no trimming, no case folding.
const ToolRow* find_tool(std::string_view tool_id);

const std::vector<EnvItem>& env_items();

// The subsets each tool operation walks, in the order it walks them, read off
// the rows' cells.
const std::vector<std::string>& package_tool_ids();          // npm_package_for_tool
const std::vector<std::string>& command_tool_ids();          // command_name_for_tool
const std::vector<std::string>& detection_tool_ids();        // detect_tools_detail
const std::vector<std::string>& installed_check_tool_ids();  // detect_installed_tools_cmd
const std::vector<std::string>& launch_tool_ids();           // launch_tool
const std::vector<std::string>& install_refused_tool_ids();  // install_npm_tool
const std::vector<std::string>& removal_refused_tool_ids();  // uninstall_npm_tool
const std::vector<std::string>& seeded_tool_ids();           // the store's cli_tools seed

inline constexpr const char* kDeepSeekCliPackageVar = "TARNWICK_DEEPSEEK_CLI_PACKAGE";
inline constexpr const char* kDeepSeekCliPackageDefault = "@deepseek-cli/cli";
// Where the page and the refusal send the user for Claude Desktop.
inline constexpr const char* kClaudeDesktopDownloadUrl = "https://claude.ai/download";

// Nothing for claude-desktop and for ids outside the table.
std::optional<std::string> npm_package_for_tool(std::string_view tool_id,
                                                const Env& env = process_env());
// The first command name; empty for claude-desktop and for ids outside the table
// (callers answer "unknown tool").
std::string command_name_for_tool(std::string_view tool_id);

}  // namespace tarnwick
