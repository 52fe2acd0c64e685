/*
 * Checks the fixed table that links tool ids to npm packages, command names and icons. One test
 * looks up ids and compares the answers, including an override from the environment; the other
 * checks that the id lists used elsewhere agree with the table.
 */
#include "tools/tool_table.h"

#include <gtest/gtest.h>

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
  // Set after the loop, because the loop expects the default package.
  env.set(kDeepSeekCliPackageVar, "@vendor/ds");
  EXPECT_EQ(npm_package_for_tool("deepseek-cli", env), "@vendor/ds");
}

TEST(ToolTable, SubsetsNameOnlyKnownTools) {
  for (const auto* subset :
       {&package_tool_ids(), &detection_tool_ids(), &installed_check_tool_ids(), &launch_tool_ids(),
        &install_refused_tool_ids(), &removal_refused_tool_ids()})
    for (const auto& id : *subset) EXPECT_NE(find_tool(id), nullptr) << id;
  // A new row in the table means raising this count.
  EXPECT_EQ(tool_rows().size(), 9u);
  EXPECT_EQ(find_tool("claude-desktop")->icon, "\U0001F5A5\uFE0F");
  EXPECT_EQ(find_tool("openclaw")->commands, (std::vector<std::string>{"openclaw", "vazor"}));
}

}  // namespace
}  // namespace tarnwick
