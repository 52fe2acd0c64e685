/*
 * Holds the fixed tool data and answers lookups by id. The package and command lookups both go
 * through find_tool, which scans the rows from the top. The id lists beside the table are written
 * out by hand and not derived from it, so a new tool has to be added to each list whose operation
 * should cover it. Everything is built on first use and then only read, so returned references
 * stay valid until static data is torn down at exit.
 */
#include "tools/tool_table.h"

#include <algorithm>

namespace tarnwick {

namespace {

// Takes literals, so the lists below stay plain text. Nothing checks an id against the table; a
// misspelt one would simply fail its later lookup.
std::vector<std::string> ids_of(std::initializer_list<const char*> ids) {
  return std::vector<std::string>(ids.begin(), ids.end());
}

}  // namespace

const std::vector<ToolRow>& tool_rows() {
  // A function-local static is initialised once even when several threads arrive together, so
  // callers need no lock. The fields are positional and must follow the order in ToolRow.
  static const std::vector<ToolRow> rows = {
      {"claude-code",
       "Claude Code",
       "🤖",
       {"claude"},
       ConfigBase::Home,
       ".claude",
       "@anthropic-ai/claude-code",
       ".claude/settings.json",
       "json",
       "Claude Code"},
      // Detection reports "Claude.exe" as its command; it has none to search for.
      {"claude-desktop",
       "Claude Desktop",
       "\U0001F5A5\uFE0F",
       {},
       ConfigBase::RoamingData,
       "Anthropic/Claude",
       std::nullopt,
       "",
       "json",
       ""},
      {"codex",
       "Codex",
       "💎",
       {"codex"},
       ConfigBase::Home,
       ".codex",
       "@openai/codex",
       ".codex/config.json",
       "json",
       "OpenAI Codex CLI"},
      {"gemini-cli",
       "Gemini CLI",
       "✨",
       {"gemini"},
       ConfigBase::Home,
       ".gemini",
       "@google/gemini-cli",
       ".gemini/settings.toml",
       "toml",
       "Gemini CLI"},
      {"opencode",
       "OpenCode",
       "🔓",
       {"opencode"},
       ConfigBase::Home,
       ".opencode",
       "opencode-ai",
       ".opencode/config.json",
       "json",
       "OpenCode"},
      {"openclaw",
       "OpenClaw",
       "⚡",
       {"openclaw", "vazor"},
       ConfigBase::Home,
       ".openclaw",
       "openclaw",
       ".openclaw/config.json",
       "json",
       "OpenClaw"},
      {"hermes-agent",
       "Hermes Agent",
       "🧭",
       {"hermes"},
       ConfigBase::Home,
       ".hermes",
       "hermes-agent",
       ".hermes/config.yaml",
       "yaml",
       "Hermes Agent"},
      {"qoder-cli",
       "Qoder CLI",
       "🚀",
       {"qodercli"},
       ConfigBase::Home,
       ".qoder",
       "@qoder-ai/qodercli",
       ".qoder/credentials.json",
       "json",
       "Qoder CLI"},
      // Known to the store and to npm only; the package comes from a setting.
      {"deepseek-cli",
       "DeepSeek CLI",
       "",
       {"deepseek"},
       ConfigBase::None,
       "",
       kDeepSeekCliPackageDefault,
       "",
       "json",
       ""},
  };
  return rows;
}

const ToolRow* find_tool(std::string_view tool_id) {
  const auto& rows = tool_rows();
  auto it =
      std::find_if(rows.begin(), rows.end(), [&](const ToolRow& r) { return r.id == tool_id; });
  // Null means an unknown id. Otherwise the pointer refers into the static table, so callers must
  // not free it and may keep it.
  return it == rows.end() ? nullptr : &*it;
}

const std::vector<EnvItem>& env_items() {
  // Python lists python3 before python, so a search in this order prefers the versioned name.
  static const std::vector<EnvItem> items = {
      {"env-node", "Node.js", "💚", {"node"}},
      {"env-npm", "npm", "📦", {"npm"}},
      {"env-python", "Python", "🐍", {"python3", "python"}},
      {"env-git", "Git", "🔀", {"git"}},
      {"env-pnpm", "pnpm", "⚡", {"pnpm"}},
      {"env-yarn", "Yarn", "🧶", {"yarn"}},
      {"env-docker", "Docker", "🐳", {"docker"}},
  };
  return items;
}

const std::vector<std::string>& package_tool_ids() {
  // Leaves out claude-desktop, which has neither a package nor a command.
  static const auto ids = ids_of({"claude-code", "codex", "gemini-cli", "opencode", "openclaw",
                                  "hermes-agent", "qoder-cli", "deepseek-cli"});
  return ids;
}

// The same list object serves both operations, so an edit to the package list changes the command
// list too. Split them if the two sets ever differ.
const std::vector<std::string>& command_tool_ids() { return package_tool_ids(); }

const std::vector<std::string>& detection_tool_ids() {
  // Has claude-desktop, which the package list lacks, but not deepseek-cli.
  static const auto ids = ids_of({"claude-code", "claude-desktop", "codex", "gemini-cli",
                                  "opencode", "openclaw", "hermes-agent", "qoder-cli"});
  return ids;
}

const std::vector<std::string>& installed_check_tool_ids() {
  // Narrower than detection: claude-desktop and qoder-cli are absent here.
  static const auto ids =
      ids_of({"claude-code", "codex", "gemini-cli", "opencode", "openclaw", "hermes-agent"});
  return ids;
}

const std::vector<std::string>& launch_tool_ids() {
  // Runs in its own order, starting with codex, so it must not be sorted to match the table. Its
  // members are the rows with a launch name.
  static const auto ids = ids_of(
      {"codex", "qoder-cli", "hermes-agent", "openclaw", "gemini-cli", "opencode", "claude-code"});
  return ids;
}

const std::vector<std::string>& install_refused_tool_ids() {
  // deepseek-cli is refused here although it has a package, so having a package does not by itself
  // make a tool installable by id.
  static const auto ids = ids_of({"deepseek-cli", "claude-desktop"});
  return ids;
}

const std::vector<std::string>& removal_refused_tool_ids() {
  // Only claude-desktop is listed, so deepseek-cli is refused for installing but not by this list
  // for removal.
  static const auto ids = ids_of({"claude-desktop"});
  return ids;
}

std::optional<std::string> npm_package_for_tool(std::string_view tool_id, const Env& env) {
  const ToolRow* row = find_tool(tool_id);
  if (!row || !row->npm_package) return std::nullopt;
  if (row->id == "deepseek-cli") {
    // An empty setting counts as unset and falls through to the default in the row. The variable
    // is read on each call, so a changed env takes effect at once.
    auto configured = env.get(kDeepSeekCliPackageVar);
    if (configured && !configured->empty()) return *configured;
  }
  return row->npm_package;
}

std::string command_name_for_tool(std::string_view tool_id) {
  const ToolRow* row = find_tool(tool_id);
  if (!row || row->commands.empty()) return "";
  // Later names are not considered: openclaw answers "openclaw", not its second name "vazor".
  return row->commands.front();
}

}  // namespace tarnwick
