// The MCP command rows through the real dispatcher, with the process's own
// (sandboxed) home folder.
#include <gtest/gtest.h>

#include "lib/commands/commands.h"
#include "mcp/mcp_fixture.h"
#include "mcp/mcp_servers.h"
#include "platform/paths.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Sends the MCP commands by name and compares their JSON answers and message texts. The fixture
// hands the dispatcher the same store that the tests read rows from directly, so a command's
// effect can be checked on the row itself. The first test is one chain of seed, update, link, sync
// and read, where the later steps need the earlier ones. The second asks for servers that were
// never added, so there is no process to start or stop.
class McpCommands : public ::testing::Test, protected CommandHarness {
 protected:
  void SetUp() override {
    register_mcp_commands(table);
    ctx.db = store_.db.get();
  }

  McpStore store_;
};

TEST_F(McpCommands, RecordsLinksAndTheFileRoundTrip) {
  store_.add("everart", "EverArt", "stdio", "npx");
  // args travels as a string holding JSON text, while env is an explicit null.
  Answer a = call("update_mcp_server", {{"id", "everart"},
                                        {"name", "Ever Art"},
                                        {"transport", "stdio"},
                                        {"command", "uvx"},
                                        {"args", R"(["everart"])"},
                                        {"env", nullptr},
                                        {"enabled", true}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);
  McpServer row = store_.row("everart");
  EXPECT_EQ(row.name, "Ever Art");
  EXPECT_EQ(row.command, "uvx");
  EXPECT_EQ(row.url, std::nullopt);

  a = call("update_mcp_server", {{"server", {{"id", "everart"}}}});
  EXPECT_FALSE(a.ok);

  a = call("toggle_mcp_server_tool",
           {{"mcpServerId", "everart"}, {"toolId", "codex"}, {"enabled", true}});
  ASSERT_TRUE(a.ok) << a.value;
  // Each pair breaks one side of the link. Both get the same text, so the message alone does not
  // tell which id is unknown.
  for (auto [server, tool] : {std::pair{"ghost", "codex"}, std::pair{"everart", "no-such-tool"}}) {
    a = call("toggle_mcp_server_tool",
             {{"mcpServerId", server}, {"toolId", tool}, {"enabled", true}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "设置 MCP 服务器关联失败: FOREIGN KEY constraint failed") << server;
  }

  fs::path home = *home_dir();
  a = call("sync_mcp_config", {{"toolId", "codex"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);
  a = call("read_mcp_config", {{"toolId", "codex"}});
  ASSERT_TRUE(a.ok) << a.value;
  // The args string from the update comes back as a real array, and the null env leaves no member.
  EXPECT_EQ(a.value, json::parse(R"({"everart": {"args": ["everart"], "command": "uvx"}})"));
  fs::remove_all(home / ".codex");

  a = call("read_mcp_config", {{"toolId", "gemini-cli"}});
  EXPECT_EQ(a.value, "工具 gemini-cli 不支持 MCP 配置");
}

TEST_F(McpCommands, ProcessCommandsAnswerTheirTexts) {
  Answer a = call("start_mcp_server", {{"id", "ghost"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "MCP 服务器 ghost 不存在");
  a = call("stop_mcp_server", {{"id", "ghost"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "进程未运行或 PID 未记录");
  // Nothing to start still counts as success, unlike the single-server calls above.
  a = call("start_all_mcp", json::object());
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "📭 暂无启用的 MCP 服务器");
  a = call("stop_all_mcp", json::object());
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "📭 没有正在运行的 MCP 服务器");
}

}  // namespace
}  // namespace tarnwick
