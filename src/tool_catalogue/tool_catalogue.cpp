/*
 * Holds the fixed table of managed tools and answers questions about it by lookup and by filtered
 * lists of ids. The table is a constant built on first use, and the id lists are derived from it
 * once and then kept, so a new row reaches each list through its own fields without the list code
 * changing. Lookups by id go through one exact-match search, and the package and command helpers
 * build on that. Only the npm package answer also depends on the environment, which is read at
 * each call rather than cached. A second, independent table describes the runtime programs such as
 * Node.js and Git.
 */
#include "tool_catalogue/tool_catalogue.h"

#include <algorithm>
#include <functional>

namespace tarnwick {

namespace {

// Walks the table in row order and copies the id of each row the predicate accepts, so a list
// built here keeps the order of the rows. The callers store the result in a static, which means a
// predicate may depend only on the row's constant fields and not on the environment or anything
// else that can change while the program runs.
std::vector<std::string> ids_where(const std::function<bool(const ToolRow&)>& keep) {
  std::vector<std::string> out;
  for (const ToolRow& r : tool_rows())
    if (keep(r)) out.push_back(r.id);
  return out;
}

}  // namespace

const std::vector<ToolRow>& tool_rows() {
  // Designated initialisers must follow the order in which ToolRow declares its fields, and a
  // field left out takes its default, so a row states only what applies to it. A function-local
  // static is initialised once even when several threads arrive together, and can be used while
  // other statics are still being built. The vector is const and never grows, which is what keeps
  // pointers to its rows valid.
  static const std::vector<ToolRow> rows = {
      {
          .id = "claude-code",
          .name = "Claude Code",
          .icon = "🤖",
          .commands = {"claude"},
          .config_base = ConfigBase::Home,
          .config_dir = ".claude",
          .npm_package = "@anthropic-ai/claude-code",
          .seed_position = 1,
          .config_type = "json",
          .description = "AI 编程助手 - Anthropic",
          .detection_row = true,
          .installed_check_row = true,
          .launch_name = "Claude Code",
          // Its writer also fills ~/.claude.json, which is where the tool reads
          // its MCP servers; settings.json gets a copy of them when it exists.
          .config_file = ".claude/settings.json",
          .read_file = ".claude/settings.json",
          .mcp_file = ".claude.json",
          .mcp_mirror_file = ".claude/settings.json",
          // CLAUDE.md lies in the home folder itself, not in .claude.
          .memory_files = {"CLAUDE.md", ".claude/MEMORY.md"},
          .terminal_name = "Claude Code",
      },
      {
          .id = "claude-desktop",
          .name = "Claude Desktop",
          .icon = "\U0001F5A5\uFE0F",
          // Detection reports "Claude.exe" as its command; it has none to search for.
          .commands = {},
          .config_base = ConfigBase::RoamingData,
          .config_dir = "Anthropic/Claude",
          .npm_package = std::nullopt,
          .install = InstallWay::VendorPage,
          .download_page = kClaudeDesktopDownloadUrl,
          .seed_position = 2,
          .config_type = "json",
          .description = "Claude 桌面客户端",
          .detection_row = true,
      },
      {
          .id = "codex",
          .name = "Codex",
          .icon = "💎",
          .commands = {"codex"},
          .config_base = ConfigBase::Home,
          .config_dir = ".codex",
          .npm_package = "@openai/codex",
          .seed_position = 3,
          .config_type = "json",
          .description = "AI 编程助手 - OpenAI",
          .detection_row = true,
          .installed_check_row = true,
          .launch_name = "OpenAI Codex CLI",
          .config_file = ".codex/config.json",
          .read_file = ".codex/config.json",
          .mcp_file = ".codex/config.json",
          .terminal_name = "Codex CLI",
      },
      {
          .id = "gemini-cli",
          .name = "Gemini CLI",
          .icon = "✨",
          .commands = {"gemini"},
          .config_base = ConfigBase::Home,
          .config_dir = ".gemini",
          .npm_package = "@google/gemini-cli",
          .seed_position = 4,
          .config_type = "toml",
          .description = "AI 编程助手 - Google",
          .detection_row = true,
          .installed_check_row = true,
          .launch_name = "Gemini CLI",
          .config_file = ".gemini/settings.toml",
          .read_file = ".gemini/settings.toml",
          .terminal_name = "Gemini CLI",
      },
      {
          .id = "opencode",
          .name = "OpenCode",
          .icon = "🔓",
          .commands = {"opencode"},
          .config_base = ConfigBase::Home,
          .config_dir = ".opencode",
          .npm_package = "opencode-ai",
          .seed_position = 5,
          .config_type = "json",
          .description = "开源 AI 编程助手",
          .detection_row = true,
          .installed_check_row = true,
          .launch_name = "OpenCode",
          .config_file = ".opencode/config.json",
          .read_file = ".opencode/config.json",
          .mcp_file = ".opencode/config.json",
          .terminal_name = "OpenCode",
      },
      {
          .id = "openclaw",
          .name = "OpenClaw",
          .icon = "⚡",
          .commands = {"openclaw", "vazor"},
          .config_base = ConfigBase::Home,
          .config_dir = ".openclaw",
          .npm_package = "openclaw",
          .seed_position = 7,
          .config_type = "json",
          .description = "开源 AI 编程助手",
          .detection_row = true,
          .installed_check_row = true,
          .launch_name = "OpenClaw",
          .config_file = ".openclaw/config.json",
          .read_file = ".openclaw/config.json",
          .mcp_file = ".openclaw/config.json",
          .memory_files = {".openclaw/AGENTS.md", ".openclaw/SOUL.md", ".openclaw/MEMORY.md",
                           ".openclaw/USER.md", ".openclaw/TOOLS.md"},
          .terminal_name = "OpenClaw",
      },
      {
          .id = "hermes-agent",
          .name = "Hermes Agent",
          .icon = "🧭",
          .commands = {"hermes"},
          .config_base = ConfigBase::Home,
          .config_dir = ".hermes",
          .npm_package = "hermes-agent",
          .seed_position = 8,
          .config_type = "yaml",
          .description = "自主 AI 编程助手",
          .detection_row = true,
          .installed_check_row = true,
          .launch_name = "Hermes Agent",
          // The summary looks for config.json although the writer produces
          // config.yaml, so it stays empty until such a file exists.
          .config_file = ".hermes/config.yaml",
          .read_file = ".hermes/config.json",
          .memory_files = {".hermes/AGENTS.md", ".hermes/SOUL.md", ".hermes/MEMORY.md",
                           ".hermes/USER.md"},
          .terminal_name = "Hermes Agent",
      },
      {
          .id = "qoder-cli",
          .name = "Qoder CLI",
          .icon = "🚀",
          .commands = {"qodercli"},
          .config_base = ConfigBase::Home,
          .config_dir = ".qoder",
          .npm_package = "@qoder-ai/qodercli",
          .seed_position = 9,
          .config_type = "json",
          .description = "AI 编程助手 - 阿里云",
          // Listed by detection but never counted as installed.
          .detection_row = true,
          .launch_name = "Qoder CLI",
          .launch_token_var = "QODER_PERSONAL_ACCESS_TOKEN",
          // Its file holds the access token, not a provider, so no summary reads it.
          .config_file = ".qoder/credentials.json",
      },
      {
          .id = "deepseek-cli",
          .name = "DeepSeek CLI",
          .icon = "",
          .commands = {"deepseek"},
          .config_base = ConfigBase::None,
          .config_dir = "",
          .npm_package = kDeepSeekCliPackageDefault,
          .npm_package_var = kDeepSeekCliPackageVar,
          .install = InstallWay::BuiltIn,
          // Seeded between opencode and openclaw, although every other walk
          // takes it last.
          .seed_position = 6,
          .config_type = "json",
          .description = "AI 编程助手 - DeepSeek",
      },
  };
  return rows;
}

// The id is compared byte for byte, so a different case finds nothing. The pointer leads into the
// static table: callers must check it for null, but never free it and may keep it.
const ToolRow* find_tool(std::string_view tool_id) {
  const auto& rows = tool_rows();
  auto it =
      std::find_if(rows.begin(), rows.end(), [&](const ToolRow& r) { return r.id == tool_id; });
  return it == rows.end() ? nullptr : &*it;
}

const std::vector<EnvItem>& env_items() {
  // These entries are initialised by position, unlike the tool rows, so reordering EnvItem's text
  // members would still compile and silently swap the values.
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
  // Membership looks at the row's own package, not at an override from the environment, so the
  // cached list cannot go stale. claude-desktop, whose package is nullopt, is left out.
  static const auto ids = ids_where([](const ToolRow& r) { return r.npm_package.has_value(); });
  return ids;
}

const std::vector<std::string>& command_tool_ids() {
  static const auto ids = ids_where([](const ToolRow& r) { return !r.commands.empty(); });
  return ids;
}

const std::vector<std::string>& detection_tool_ids() {
  // The flag alone decides, not whether the tool has a command: claude-desktop is listed here
  // although its command list is empty, so command_name_for_tool() can answer "" for an id from
  // this list.
  static const auto ids = ids_where([](const ToolRow& r) { return r.detection_row; });
  return ids;
}

const std::vector<std::string>& installed_check_tool_ids() {
  static const auto ids = ids_where([](const ToolRow& r) { return r.installed_check_row; });
  return ids;
}

const std::vector<std::string>& launch_tool_ids() {
  // Having a launch name is separate from having a terminal name: qoder-cli is listed here, yet it
  // has no terminal name and so cannot open an embedded terminal.
  static const auto ids = ids_where([](const ToolRow& r) { return !r.launch_name.empty(); });
  return ids;
}

const std::vector<std::string>& install_refused_tool_ids() {
  // Covers both VendorPage and BuiltIn, so claude-desktop and deepseek-cli are in it. A further
  // InstallWay value would be refused here as well until this test is changed.
  static const auto ids = ids_where([](const ToolRow& r) { return r.install != InstallWay::Npm; });
  return ids;
}

const std::vector<std::string>& removal_refused_tool_ids() {
  // Narrower than the install list: deepseek-cli, being BuiltIn, is refused there but not here.
  static const auto ids =
      ids_where([](const ToolRow& r) { return r.install == InstallWay::VendorPage; });
  return ids;
}

const std::vector<std::string>& seeded_tool_ids() {
  static const auto ids = [] {
    // The shared table is const and its row order serves the other lists, so pointers are sorted
    // instead of the rows.
    std::vector<const ToolRow*> rows;
    for (const ToolRow& r : tool_rows()) rows.push_back(&r);
    // Positions 5, 7, 8, 9 and 6 at the end of the table become 5, 6, 7, 8, 9, which moves
    // deepseek-cli from last to just after opencode. Should two rows ever share a position, the
    // stable sort leaves them in table order.
    std::stable_sort(rows.begin(), rows.end(), [](const ToolRow* a, const ToolRow* b) {
      return a->seed_position < b->seed_position;
    });
    std::vector<std::string> out;
    for (const ToolRow* r : rows) out.push_back(r->id);
    return out;
  }();
  return ids;
}

std::optional<std::string> npm_package_for_tool(std::string_view tool_id, const Env& env) {
  const ToolRow* row = find_tool(tool_id);
  // An unknown tool and one without a package give the same nullopt. This comes before the
  // override, so a variable can replace a package but not supply one to a row that has none.
  if (!row || !row->npm_package) return std::nullopt;
  if (!row->npm_package_var.empty()) {
    auto configured = env.get(row->npm_package_var);
    // A variable set to the empty string counts as unset and falls through to the row's default,
    // so the caller is not handed an empty package name from the environment.
    if (configured && !configured->empty()) return *configured;
  }
  return row->npm_package;
}

std::string command_name_for_tool(std::string_view tool_id) {
  const ToolRow* row = find_tool(tool_id);
  if (!row || row->commands.empty()) return "";
  // The first command is the one that represents the tool, so the order within a row matters:
  // openclaw lists "openclaw" and "vazor" and yields "openclaw". The terminal code takes the first
  // command too when it checks PATH.
  return row->commands.front();
}

}  // namespace tarnwick
