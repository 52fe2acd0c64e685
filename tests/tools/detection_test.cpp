/*
 * Checks which tools and environment programs are reported as installed, using a private home,
 * config folder, data folder and PATH. Tests create folders and fake commands, then compare two
 * views of the same state: the detailed rows from detect_tools_detail and the plain id list from
 * detect_installed_tools. The last test joins that id list to stored CLI rows.
 */
#include "tools/detection.h"

#include <gtest/gtest.h>

#include "tool_catalogue/tool_catalogue.h"
#include "tools/tool_fixture.h"

namespace tarnwick {
namespace {

using namespace test;

// The result points into v, so v must outlive it. A temporary vector works only when the pointer
// is used within the same full expression, as in find(detect_tools_detail(env), id)->installed. An
// id that is absent gives nullptr.
const DetectedTool* find(const std::vector<DetectedTool>& v, const std::string& id) {
  for (const auto& t : v)
    if (t.tool_id == id) return &t;
  return nullptr;
}

TEST(Detection, ReplyOrderAndShapeWithNothingInstalled) {
  ToolEnv te;
  auto all = detect_tools_detail(te.env);
  std::vector<std::string> ids;
  for (const auto& t : all) ids.push_back(t.tool_id);
  // The environment items first, then the tools in the order detection walks
  // them (the catalogue's suite names them).
  std::vector<std::string> want = {"env-node", "env-npm",  "env-python", "env-git",
                                   "env-pnpm", "env-yarn", "env-docker"};
  want.insert(want.end(), detection_tool_ids().begin(), detection_tool_ids().end());
  EXPECT_EQ(ids, want);
  // The fixture's PATH holds one empty folder, so programs installed on the machine cannot turn
  // these rows on.
  for (const auto& t : all) EXPECT_FALSE(t.installed) << t.tool_id;
  // Missing items report their first command name.
  EXPECT_EQ(find(all, "env-python")->command, "python3");
  EXPECT_EQ(find(all, "openclaw")->command, "openclaw");
  // Environment items have no config folder of their own and report an empty string, while a tool
  // reports its folder even when that folder does not exist.
  EXPECT_EQ(find(all, "env-node")->config_dir, "");
  EXPECT_EQ(find(all, "codex")->config_dir, (te.home / ".codex").string());

  const ojson j = to_json(*find(all, "claude-desktop"));
  // The folder is built from XDG_CONFIG_HOME, which the fixture sets to root/config, and not from
  // HOME.
  EXPECT_EQ(j.dump(), R"({"tool_id":"claude-desktop","tool_name":"Claude Desktop","icon":")"
                      "\U0001F5A5\uFE0F"
                      R"(","installed":false,"config_dir":")" +
                          (te.root / "config").string() +
                          R"(/Anthropic/Claude","command":"Claude.exe"})");
  EXPECT_TRUE(detect_installed_tools(te.env).empty());
}

// A tool counts only when its folder exists and one of its commands is found.
TEST(Detection, InstalledNeedsFolderAndCommand) {
  // The command field is the name the row should report. When nothing is found that is still the
  // first known name, openclaw.
  struct Case {
    const char* what;
    bool folder;
    std::vector<std::string> commands;
    bool installed;
    std::string command;
  };
  const Case cases[] = {
      {"folder only", true, {}, false, "openclaw"},
      {"command only", false, {"openclaw"}, false, "openclaw"},
      {"both", true, {"openclaw"}, true, "openclaw"},
      {"second name", true, {"vazor"}, true, "vazor"},
      {"both names: first wins", true, {"vazor", "openclaw"}, true, "openclaw"},
  };
  for (const auto& c : cases) {
    ToolEnv te;
    if (c.folder) std::filesystem::create_directories(te.home / ".openclaw");
    // In the last case vazor is created before openclaw, yet openclaw is reported: the table's
    // order decides, not the order of creation.
    for (const auto& cmd : c.commands) te.tool(cmd, "exit 0\n");
    const auto detected = detect_tools_detail(te.env);
    const auto* t = find(detected, "openclaw");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->installed, c.installed) << c.what;
    EXPECT_EQ(t->command, c.command) << c.what;
    const auto ids = detect_installed_tools(te.env);
    // Comparing two booleans covers both outcomes: the list must be exactly openclaw when
    // installed is true and must differ from that when it is false.
    EXPECT_EQ(ids == std::vector<std::string>{"openclaw"}, c.installed) << c.what;
  }
}

TEST(Detection, EnvironmentItemsTryTheirNamesInOrder) {
  ToolEnv te;
  // python3 is tried first and is absent here, so the row falls back to python and reports that
  // name.
  te.tool("python", "exit 0\n");
  std::filesystem::create_directories(te.bin / "node");  // a folder is no command
  // write_text sets no execute bit, so a file of the right name on PATH still does not count.
  write_text(te.bin / "git", "not executable");
  const auto all = detect_tools_detail(te.env);
  EXPECT_TRUE(find(all, "env-python")->installed);
  EXPECT_EQ(find(all, "env-python")->command, "python");
  EXPECT_FALSE(find(all, "env-node")->installed);
  EXPECT_FALSE(find(all, "env-git")->installed);

  te.env.unset("PATH");
  for (const auto& t : detect_tools_detail(te.env)) {
    // Claude Desktop is recognised by its files, not through PATH, so this check leaves it out.
    if (t.tool_id != "claude-desktop") {
      EXPECT_FALSE(t.installed) << t.tool_id;
    }
  }
}

TEST(Detection, PathEntriesAreSearchedInOrderIncludingEmptyOnes) {
  ToolEnv te;
  const auto second = te.root / "second";
  write_script(second / "git", "exit 0\n");
  // The double colon makes an empty entry in the middle. The search has to get past it, because
  // git exists only in the folder after it.
  te.env.set("PATH", te.bin.string() + "::" + second.string());
  EXPECT_TRUE(resolve_executable("git", te.env));
  EXPECT_FALSE(resolve_executable("docker", te.env));
  // An empty name must not match the PATH folder itself.
  EXPECT_FALSE(resolve_executable("", te.env));
}

TEST(Detection, ClaudeDesktopHasItsOwnTwoFileTest) {
  {
    ToolEnv te;
    // Either file is enough alone: the config file under the config folder here, or the program
    // under the data folder in the next block, even with no content.
    write_text(te.root / "config/Anthropic/Claude/claude_desktop_config.json", "{}");
    EXPECT_TRUE(find(detect_tools_detail(te.env), "claude-desktop")->installed);
  }
  {
    ToolEnv te;
    write_text(te.root / "data/Anthropic/Claude/Claude.exe", "");
    EXPECT_TRUE(find(detect_tools_detail(te.env), "claude-desktop")->installed);
  }
  {
    ToolEnv te;  // the program's file under the roaming folder does not count
    write_text(te.root / "config/Anthropic/Claude/Claude.exe", "");
    EXPECT_FALSE(find(detect_tools_detail(te.env), "claude-desktop")->installed);
  }
}

// qoder-cli is a detection row but not an installed-check row; the store rows
// get their flag from the installed check alone.
TEST(Detection, CliToolsWithInstalled) {
  ToolEnv te;
  for (const char* dir : {".qoder", ".codex"}) std::filesystem::create_directories(te.home / dir);
  te.tool("qodercli", "exit 0\n");
  te.tool("codex", "exit 0\n");
  EXPECT_TRUE(find(detect_tools_detail(te.env), "qoder-cli")->installed);
  // Both tools have their folder and command, so qoder-cli is missing from this list only because
  // the installed check does not cover it.
  EXPECT_EQ(detect_installed_tools(te.env), std::vector<std::string>{"codex"});

  std::vector<CliTool> rows = {{"codex", "Codex", "json", "", std::nullopt, true, "d"},
                               {"qoder-cli", "Qoder CLI", "json", "", "p1", true, ""}};
  auto r = cli_tools_with_installed(rows, te.env);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  // Each element of the reply is a pair: the row's own JSON, then the installed flag.
  EXPECT_EQ((*r)[0][0], to_json(rows[0]));
  EXPECT_EQ((*r)[0][1], true);
  EXPECT_EQ((*r)[1][1], false);

  EXPECT_EQ(cli_tools_with_installed(std::vector<CliTool>{}, te.env)->dump(), "[]");
  // A failed row query is passed through with its error text unchanged.
  auto failed =
      cli_tools_with_installed(Result<std::vector<CliTool>>(Err("no such table")), te.env);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no such table");
}

}  // namespace
}  // namespace tarnwick
