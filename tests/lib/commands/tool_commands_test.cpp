// The tool-management commands through the dispatcher: the wrappers' wiring
// to the store and to the blocking pool.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/runtime.h"
#include "db/database.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

using test::Answer;
using test::call;

// Checks that the tool commands reach the store and answer properly when their work runs on other
// threads. The fixture registers the commands, opens a store and gives every task a detached
// thread, so a reply arrives from a thread other than the caller's.
struct Fixture : test::CommandHarness {
  Fixture() {
    register_tool_commands(table);
    use_store("store");
    ctx.executor = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  }
};

TEST(ToolCommands, CliToolsWithInstalledReadsTheStoreRows) {
  Fixture f;
  auto r = call(f.ctx, "get_cli_tools_with_installed", json::object());
  ASSERT_TRUE(r.ok) << r.text;
  json rows = json::parse(r.text);
  ASSERT_TRUE(rows.is_array());
  // An empty list would let the loop below pass without checking a single row.
  ASSERT_FALSE(rows.empty());
  for (const json& row : rows) {
    // A row is a two-element array, the tool followed by its installed flag.
    ASSERT_EQ(row.size(), 2u);
    EXPECT_TRUE(row[0].contains("id"));
    EXPECT_EQ(row[1], false);  // the sandbox home holds no tool folders
  }
}

TEST(ToolCommands, AsyncCommandsAndRefusals) {
  Fixture f;
  auto upgrade = call(f.ctx, "check_tool_upgrade", {{"toolId", "claude-desktop"}});
  ASSERT_TRUE(upgrade.ok);
  // This tool has no version to compare, so the upgrade check succeeds with empty versions, while
  // the version query below fails.
  EXPECT_EQ(upgrade.text, R"(["","",false])");
  auto latest = call(f.ctx, "get_tool_npm_version", {{"toolId", "claude-desktop"}});
  EXPECT_FALSE(latest.ok);
  EXPECT_EQ(latest.text, R"("unknown tool")");
  auto refused = call(f.ctx, "install_npm_package", {{"pkg", "--global-style; id"}});
  // A name that starts like an option and contains a semicolon is refused, and the message quotes
  // it unchanged.
  EXPECT_EQ(refused.text, R"("无效的包名: --global-style; id")");
}

}  // namespace
}  // namespace tarnwick
