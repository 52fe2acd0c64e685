/*
 * Tells which programs are installed by looking along PATH and testing whether paths exist. The
 * detailed listing reports the environment items and then the tools, installed or not, while the
 * shorter check returns only the ids that pass. For tools other than Claude Desktop both want the
 * configuration folder and a command together. The store's rows are matched by id against the
 * shorter check.
 */
#include "tools/detection.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/utf8.h"
#include "platform/path_search.h"
#include "platform/paths.h"
#include "tool_catalogue/tool_catalogue.h"

namespace fs = std::filesystem;

namespace tarnwick {

namespace {

// With the error code overload a failed lookup counts as absent instead of throwing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Returns the name, not the path, of the first hit, so the order in the row decides which command
// is reported when several are installed.
std::optional<std::string> first_found(const std::vector<std::string>& names, const Env& env) {
  for (const auto& n : names)
    if (resolve_executable(n, env)) return n;
  return std::nullopt;
}

// Claude Desktop has no command to look for; its configuration file, or the
// program under the local data folder, stands in for it.
bool claude_desktop_present(const Env& env) {
  if (auto roaming = roaming_data_dir(env);
      roaming && path_exists(*roaming / "Anthropic" / "Claude" / "claude_desktop_config.json"))
    return true;
  if (auto local = local_data_dir(env);
      local && path_exists(*local / "Anthropic" / "Claude" / "Claude.exe"))
    return true;
  return false;
}

}  // namespace

ojson to_json(const DetectedTool& t) {
  ojson j = ojson::object();
  j["tool_id"] = t.tool_id;
  j["tool_name"] = t.tool_name;
  j["icon"] = t.icon;
  j["installed"] = t.installed;
  j["config_dir"] = t.config_dir;
  j["command"] = t.command;
  return j;
}

bool resolve_executable(std::string_view name, const Env& env) {
  if (name.empty()) return false;
  // No PATH means nothing is found, rather than execvp's built-in default.
  const auto path = env.get("PATH");
  if (!path || !is_valid_utf8(*path)) return false;
  return !find_executables(name, env).empty();
}

std::vector<DetectedTool> detect_tools_detail(const Env& env) {
  std::vector<DetectedTool> out;
  const auto home = home_dir(env);
  if (!home) return out;

  for (const EnvItem& item : env_items()) {
    auto found = first_found(item.commands, env);
    // When nothing is found the first command name is still reported, with installed false.
    out.push_back({item.id, item.name, item.icon, found.has_value(), "",
                   found.value_or(item.commands.empty() ? "" : item.commands.front())});
  }

  for (const std::string& id : detection_tool_ids()) {
    const ToolRow* row = find_tool(id);
    if (!row) continue;
    DetectedTool t{row->id, row->name, row->icon, false, "", ""};
    if (row->id == "claude-desktop") {
      const auto roaming = roaming_data_dir(env);
      t.config_dir = (roaming ? roaming->string() : std::string()) + "/Anthropic/Claude";
      t.command = "Claude.exe";
      t.installed = claude_desktop_present(env);
    } else {
      // config_dir is joined to home without a look at config_base, so a row whose folder lies
      // elsewhere needs a branch of its own, as claude-desktop has.
      const fs::path dir = *home / row->config_dir;
      t.config_dir = dir.string();
      auto found = first_found(row->commands, env);
      // A folder left behind by a removed tool, or a command whose folder does not exist yet, is
      // not enough alone.
      t.installed = path_exists(dir) && found.has_value();
      t.command = found.value_or(row->commands.empty() ? "" : row->commands.front());
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> detect_installed_tools(const Env& env) {
  std::vector<std::string> out;
  const auto home = home_dir(env);
  if (!home) return out;
  for (const std::string& id : installed_check_tool_ids()) {
    const ToolRow* row = find_tool(id);
    if (!row) continue;
    if (path_exists(*home / row->config_dir) && first_found(row->commands, env))
      out.push_back(row->id);
  }
  return out;
}

Result<ojson> cli_tools_with_installed(const Result<std::vector<CliTool>>& rows, const Env& env) {
  if (!rows) return Err(rows.error());
  const auto installed = detect_installed_tools(env);
  ojson out = ojson::array();
  for (const CliTool& tool : *rows) {
    // A stored tool whose id is not among the installed-check rows gets false, whatever is on the
    // machine.
    const bool flag = std::find(installed.begin(), installed.end(), tool.id) != installed.end();
    out.push_back(ojson::array({to_json(tool), flag}));
  }
  return out;
}

}  // namespace tarnwick
