#include "tool_catalogue/tool_catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnwick {
namespace {

TEST(ToolTable, LookupsAreByteExact) {
  struct Case {
    const char* id;
    std::optional<std::string> package;
    std::string command;
  } cases[] = {
      {"claude-code", "@anthropic-ai/claude-code", "claude"},
      {"claude-desktop", std::nullopt, ""},
      {"openclaw", "openclaw", "openclaw"},
      {"qoder-cli", "@qoder-ai/qodercli", "qodercli"},
      {"deepseek-cli", kDeepSeekCliPackageDefault, "deepseek"},
      {"Codex", std::nullopt, ""},
      {" codex", std::nullopt, ""},
      {"codex ", std::nullopt, ""},
  };
  MapEnv env;
  for (const auto& c : cases) {
    EXPECT_EQ(npm_package_for_tool(c.id, env), c.package) << c.id;
    EXPECT_EQ(command_name_for_tool(c.id), c.command) << c.id;
  }
  env.set(kDeepSeekCliPackageVar, "@vendor/ds");
  EXPECT_EQ(npm_package_for_tool("deepseek-cli", env), "@vendor/ds");
}

TEST(ToolTable, SubsetsNameOnlyKnownTools) {
  for (const auto* subset :
       {&package_tool_ids(), &detection_tool_ids(), &installed_check_tool_ids(), &launch_tool_ids(),
        &install_refused_tool_ids(), &removal_refused_tool_ids()})
    for (const auto& id : *subset) EXPECT_NE(find_tool(id), nullptr) << id;
  EXPECT_EQ(seeded_tool_ids().size(), tool_rows().size());
  EXPECT_EQ(find_tool("claude-desktop")->icon, "\U0001F5A5\uFE0F");
  EXPECT_EQ(find_tool("openclaw")->commands, (std::vector<std::string>{"openclaw", "vazor"}));
}

using Ids = std::vector<std::string>;

Ids catalogue_ids() {
  Ids out;
  for (const ToolRow& r : tool_rows()) out.push_back(r.id);
  return out;
}

// Walks that keep an order of their own: the store seeds DeepSeek CLI between
// OpenCode and OpenClaw, while detection, the listing and the usage summaries
// take it last or leave it out.
TEST(ToolCatalogue, EachWalkKeepsItsOwnOrder) {
  EXPECT_EQ(catalogue_ids(),
            (Ids{"claude-code", "claude-desktop", "codex", "gemini-cli", "opencode", "openclaw",
                 "hermes-agent", "qoder-cli", "deepseek-cli"}));
  EXPECT_EQ(seeded_tool_ids(),
            (Ids{"claude-code", "claude-desktop", "codex", "gemini-cli", "opencode", "deepseek-cli",
                 "openclaw", "hermes-agent", "qoder-cli"}));
  EXPECT_EQ(detection_tool_ids(), (Ids{"claude-code", "claude-desktop", "codex", "gemini-cli",
                                       "opencode", "openclaw", "hermes-agent", "qoder-cli"}));
  EXPECT_EQ(installed_check_tool_ids(),
            (Ids{"claude-code", "codex", "gemini-cli", "opencode", "openclaw", "hermes-agent"}));
}

// The places where two parts of the program treat one tool differently on
// purpose. Each is a cell, so that making the tables "agree" breaks here first.
TEST(ToolCatalogue, DeliberateDifferencesBetweenParts) {
  struct Case {
    const char* id;
    const char* write;     // the file a switch writes
    const char* read;      // the file the summary reads
    const char* mcp;       // where the MCP servers go
    const char* terminal;  // the terminal session's name
    const char* launch;    // the launch name
  } cases[] = {
      // Read from config.json, written to config.yaml.
      {"hermes-agent", ".hermes/config.yaml", ".hermes/config.json", "", "Hermes Agent",
       "Hermes Agent"},
      // MCP servers in ~/.claude.json, the provider in settings.json.
      {"claude-code", ".claude/settings.json", ".claude/settings.json", ".claude.json",
       "Claude Code", "Claude Code"},
      // Three names: "Codex" in lists, "Codex CLI" in terminals, "OpenAI Codex CLI" at launch.
      {"codex", ".codex/config.json", ".codex/config.json", ".codex/config.json", "Codex CLI",
       "OpenAI Codex CLI"},
      // Written and launched with its token, but neither read back nor given a terminal.
      {"qoder-cli", ".qoder/credentials.json", "", "", "", "Qoder CLI"},
      {"gemini-cli", ".gemini/settings.toml", ".gemini/settings.toml", "", "Gemini CLI",
       "Gemini CLI"},
      {"deepseek-cli", "", "", "", "", ""},
      {"claude-desktop", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const ToolRow* row = find_tool(c.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->config_file, c.write);
    EXPECT_EQ(row->read_file, c.read);
    EXPECT_EQ(row->mcp_file, c.mcp);
    EXPECT_EQ(row->terminal_name, c.terminal);
    EXPECT_EQ(row->launch_name, c.launch);
  }
  EXPECT_EQ(find_tool("codex")->name, "Codex");
  EXPECT_EQ(find_tool("claude-code")->mcp_mirror_file, ".claude/settings.json");
  EXPECT_EQ(find_tool("qoder-cli")->launch_token_var, "QODER_PERSONAL_ACCESS_TOKEN");

  // DeepSeek CLI is refused for installation as built in, yet upgraded and
  // removed through npm; Claude Desktop comes from its vendor's page.
  const ToolRow& deepseek = *find_tool("deepseek-cli");
  EXPECT_EQ(deepseek.install, InstallWay::BuiltIn);
  EXPECT_TRUE(deepseek.npm_package.has_value());
  const ToolRow& desktop = *find_tool("claude-desktop");
  EXPECT_EQ(desktop.install, InstallWay::VendorPage);
  EXPECT_EQ(desktop.download_page, kClaudeDesktopDownloadUrl);
  EXPECT_EQ(install_refused_tool_ids(), (Ids{"claude-desktop", "deepseek-cli"}));
  EXPECT_EQ(removal_refused_tool_ids(), (Ids{"claude-desktop"}));
  EXPECT_EQ(package_tool_ids(), (Ids{"claude-code", "codex", "gemini-cli", "opencode", "openclaw",
                                     "hermes-agent", "qoder-cli", "deepseek-cli"}));
  // Qoder CLI is listed by detection but never counted as installed.
  EXPECT_TRUE(find_tool("qoder-cli")->detection_row);
  EXPECT_FALSE(find_tool("qoder-cli")->installed_check_row);
}

bool is_relative_path(const std::string& p) {
  return !p.empty() && p.front() != '/' && p.find("..") == std::string::npos &&
         p.find('\\') == std::string::npos;
}

// What a new row must hold for the parts that read it to work.
TEST(ToolCatalogue, RowsAreWellFormed) {
  std::set<std::string> ids;
  std::set<int> seeds;
  for (const ToolRow& r : tool_rows()) {
    SCOPED_TRACE(r.id);
    EXPECT_TRUE(ids.insert(r.id).second) << "duplicate id";
    EXPECT_TRUE(seeds.insert(r.seed_position).second) << "duplicate seed position";
    EXPECT_GE(r.seed_position, 1);
    EXPECT_TRUE(r.config_type == "json" || r.config_type == "toml" || r.config_type == "yaml");
    // Terminals, launches and version queries search for the first command.
    EXPECT_TRUE((r.terminal_name.empty() && r.launch_name.empty()) || !r.commands.empty());
    EXPECT_TRUE(!r.installed_check_row || r.detection_row);
    EXPECT_TRUE(r.launch_token_var.empty() || !r.config_file.empty());
    EXPECT_TRUE(r.mcp_mirror_file.empty() || !r.mcp_file.empty());
    EXPECT_EQ(r.install == InstallWay::VendorPage, !r.download_page.empty());
    EXPECT_TRUE(r.install != InstallWay::VendorPage || !r.npm_package.has_value());
    for (const std::string* p : {&r.config_file, &r.read_file, &r.mcp_file, &r.mcp_mirror_file})
      EXPECT_TRUE(p->empty() || is_relative_path(*p)) << *p;
    for (const std::string& p : r.memory_files) {
      EXPECT_TRUE(is_relative_path(p)) << p;
      EXPECT_TRUE(p.ends_with(".md")) << p;
    }
  }
  EXPECT_EQ(*seeds.rbegin(), static_cast<int>(tool_rows().size()));
}

}  // namespace
}  // namespace tarnwick
