// The configuration commands end to end: real command rows, the real
// dispatcher, the process's own (sandboxed) home folder.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "config_writer/test_files.h"
#include "config_writer/tool_config.h"
#include "db/database.h"
#include "db/providers.h"
#include "db/tools.h"
#include "lib/commands/commands.h"
#include "platform/paths.h"
#include "support/command_harness.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::file_text;
using test::put_file;

using test::Answer;

// Registers the configuration rows without opening a store, which is enough for commands that read
// the tools' files. The home folder is kept so that tests can look at the same files the commands
// use.
class ConfigCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    register_config_commands(table);
    home_ = *home_dir();
  }

  fs::path home_;
};

TEST_F(ConfigCommands, ReadersAnswerTheirRecords) {
  // The masked key keeps the first four and last four characters: "sk-0123456789" becomes
  // "sk-0...6789".
  ASSERT_TRUE(write_tool_provider_config("codex", "http://127.0.0.1:9/v1", "sk-0123456789").ok());
  Answer a = call("get_current_tool_config", {{"toolId", "codex"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, json::parse(R"({"tool_id":"codex","tool_name":"Codex","provider_name":null,
      "base_url":"http://127.0.0.1:9/v1","api_key_masked":"sk-0...6789"})"));
  EXPECT_EQ(call("get_current_tool_config", {{"toolId", "qoder-cli"}}).value, nullptr);

  a = call("get_all_tool_configs", json::object());
  ASSERT_TRUE(a.ok);
  size_t written = 0;
  // Adds one for each catalogue row that names a config file, since tools without one get no entry
  // in the answer. The expected size thus follows the catalogue when rows are added.
  for (const ToolRow& t : tool_rows()) written += !t.config_file.empty();
  ASSERT_EQ(a.value.size(), written);
  EXPECT_EQ(a.value[0]["config_path"], (home_ / ".claude/settings.json").string());
}

class StoreCommands : public ConfigCommands {
 protected:
  void SetUp() override {
    // This override hides the base version, so it has to be called by hand; otherwise no rows
    // would be registered and home_ would stay empty.
    ConfigCommands::SetUp();
    use_store();
  }
};

// One activation writes the key to two files, the env block of settings.json and primaryApiKey in
// .claude.json. The answer is the provider's display name, not its id.
TEST_F(StoreCommands, ActivationWritesTheToolsFiles) {
  ASSERT_TRUE(set_provider_api_key(*db, "deepseek", "sk-deepseek-0001").ok());
  Answer a =
      call("activate_provider_for_tool", {{"toolId", "claude-code"}, {"providerId", "deepseek"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, "DeepSeek");
  auto settings = json::parse(file_text(home_ / ".claude/settings.json"));
  EXPECT_EQ(settings["env"]["ANTHROPIC_API_KEY"], "sk-deepseek-0001");
  EXPECT_EQ(settings["env"]["ANTHROPIC_BASE_URL"], "https://api.deepseek.com/v1");
  auto claude = json::parse(file_text(home_ / ".claude.json"));
  EXPECT_EQ(claude["primaryApiKey"], "sk-deepseek-0001");

  a = call("get_current_tool_config", {{"toolId", "claude-code"}});
  EXPECT_EQ(a.value["api_key_masked"], "sk-d...0001");

  // Unlike get_current_tool_config, this command returns the key unmasked, along with the
  // provider's model.
  a = call("get_tool_api_config", {{"toolId", "claude-code"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, json::parse(R"({"api_key":"sk-deepseek-0001",
      "base_url":"https://api.deepseek.com/v1","model":"deepseek-chat"})"));
}

// The switch is stored before the files are written, so a failed write leaves the new provider
// active. An unknown provider is refused earlier and changes nothing.
TEST_F(StoreCommands, ActivationFailuresKeepTheSwitchInTheStore) {
  // An empty key can be stored; it is the activation that rejects it, before the .codex folder is
  // created.
  ASSERT_TRUE(set_provider_api_key(*db, "openai", "").ok());
  Answer a = call("activate_provider_for_tool", {{"toolId", "codex"}, {"providerId", "openai"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "写入配置失败: API Key 为空，无法写入配置");
  EXPECT_EQ(*get_active_provider_for_tool(*db, "codex"), std::optional<std::string>("openai"));
  EXPECT_FALSE(fs::exists(home_ / ".codex"));

  ASSERT_TRUE(set_provider_api_key(*db, "openai", "sk-x").ok());
  // The store accepts a switch for this tool id although the config writer does not know it, so
  // openai is active for it despite the error.
  a = call("activate_provider_for_tool", {{"toolId", "deepseek-cli"}, {"providerId", "openai"}});
  EXPECT_EQ(a.value, "写入配置失败: 未知工具: deepseek-cli");
  EXPECT_EQ(*get_active_provider_for_tool(*db, "deepseek-cli"),
            std::optional<std::string>("openai"));

  // openai has a usable key by now, so the missing .codex folder checked below shows that this
  // failure did not write the earlier provider's settings either.
  a = call("activate_provider_for_tool", {{"toolId", "codex"}, {"providerId", "no-such"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(*get_active_provider_for_tool(*db, "codex"), std::optional<std::string>("openai"));
  EXPECT_FALSE(fs::exists(home_ / ".codex"));
}

// The call fails for want of an active provider, yet its trace line is on stderr, so the trace
// does not depend on the lookup succeeding. The capture ends before the checks, and the line is
// searched for, so other output may surround it.
TEST_F(StoreCommands, ApiConfigTracesTheCallFirst) {
  testing::internal::CaptureStderr();
  Answer a = call("get_tool_api_config", {{"toolId", "codex"}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "工具 'codex' 未配置活跃 Provider");
  EXPECT_NE(err.find("[DEBUG] get_tool_api_config called with tool_id='codex'\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace tarnwick
