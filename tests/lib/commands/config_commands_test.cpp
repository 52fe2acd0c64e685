// The configuration commands end to end: real command rows, the real
// dispatcher, the process's own (sandboxed) home folder.
#include <gtest/gtest.h>
#include <algorithm>

#include "common/fs.h"
#include "config_writer/test_files.h"
#include "config_writer/tool_config.h"
#include "db/database.h"
#include "db/providers.h"
#include "db/tools.h"
#include "lib/commands/commands.h"
#include "platform/paths.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::file_text;
using test::put_file;

using test::Answer;

class ConfigCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    register_config_commands(table);
    home_ = *home_dir();
  }

  fs::path home_;
};

TEST_F(ConfigCommands, ReadersAnswerTheirRecords) {
  ASSERT_TRUE(write_tool_provider_config("codex", "http://127.0.0.1:9/v1", "sk-0123456789").ok());
  Answer a = call("get_current_tool_config", {{"toolId", "codex"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, json::parse(R"({"tool_id":"codex","tool_name":"Codex","provider_name":null,
      "base_url":"http://127.0.0.1:9/v1","api_key_masked":"sk-0...6789"})"));
  EXPECT_EQ(call("get_current_tool_config", {{"toolId", "qoder-cli"}}).value, nullptr);

  a = call("get_all_tool_configs", json::object());
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.value.size(), 7u);
  EXPECT_EQ(a.value[0]["config_path"], (home_ / ".claude/settings.json").string());
}

TEST_F(ConfigCommands, MemoryFilesRoundTrip) {
  fs::create_directories(home_ / ".hermes");
  std::string soul = (home_ / ".hermes/SOUL.md").string();
  Answer a = call("save_memory_file", {{"path", soul}, {"content", "be kind"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);

  a = call("get_memory_files", {{"toolId", "hermes-agent"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value[1]["name"], "SOUL.md");
  EXPECT_EQ(a.value[1]["content"], "be kind");
  EXPECT_EQ(a.value[1]["size"], 7);

  a = call("read_file_text", {{"path", soul}});
  EXPECT_EQ(a.value, "be kind");
  a = call("read_file_base64", {{"path", soul}});
  EXPECT_EQ(a.value, "YmUga2luZA==");

  EXPECT_TRUE(call("delete_memory_file", {{"path", soul}}).ok);
  EXPECT_FALSE(fs::exists(soul));

  a = call("get_memory_files", {{"toolId", ""}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "工具  不支持记忆文件");
  a = call("save_memory_file", {{"path", (home_ / ".bashrc").string()}, {"content", "x"}});
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(fs::exists(home_ / ".bashrc"));
}

class StoreCommands : public ConfigCommands {
 protected:
  void SetUp() override {
    ConfigCommands::SetUp();
    use_store();
  }
};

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

  a = call("get_tool_api_config", {{"toolId", "claude-code"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, json::parse(R"({"api_key":"sk-deepseek-0001",
      "base_url":"https://api.deepseek.com/v1","model":"deepseek-chat"})"));
}

TEST_F(StoreCommands, ActivationFailuresKeepTheSwitchInTheStore) {
  ASSERT_TRUE(set_provider_api_key(*db, "openai", "").ok());
  Answer a = call("activate_provider_for_tool", {{"toolId", "codex"}, {"providerId", "openai"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "写入配置失败: API Key 为空，无法写入配置");
  EXPECT_EQ(*get_active_provider_for_tool(*db, "codex"), std::optional<std::string>("openai"));
  EXPECT_FALSE(fs::exists(home_ / ".codex"));

  ASSERT_TRUE(set_provider_api_key(*db, "openai", "sk-x").ok());
  a = call("activate_provider_for_tool", {{"toolId", "deepseek-cli"}, {"providerId", "openai"}});
  EXPECT_EQ(a.value, "写入配置失败: 未知工具: deepseek-cli");
  EXPECT_EQ(*get_active_provider_for_tool(*db, "deepseek-cli"),
            std::optional<std::string>("openai"));

  a = call("activate_provider_for_tool", {{"toolId", "codex"}, {"providerId", "no-such"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(*get_active_provider_for_tool(*db, "codex"), std::optional<std::string>("openai"));
  EXPECT_FALSE(fs::exists(home_ / ".codex"));
}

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

TEST_F(StoreCommands, ExportImportsBackWithoutTouchingToolFiles) {
  ASSERT_TRUE(set_provider_api_key(*db, "deepseek", "sk-1234567890").ok());
  ASSERT_TRUE(
      call("activate_provider_for_tool", {{"toolId", "codex"}, {"providerId", "deepseek"}}).ok);
  std::string codex_before = file_text(home_ / ".codex/config.json");

  Answer a = call("export_all_configs", json::object());
  ASSERT_TRUE(a.ok) << a.value;
  std::string text = a.value;
  EXPECT_EQ(text.rfind("{\n  \"app\": \"tarnwick-cn\",\n  \"exported_at\": ", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  json doc = json::parse(text);
  EXPECT_EQ(doc.dump(2), text);

  // Point codex elsewhere in the document: the store follows, the file does not.
  for (auto& m : doc["tool_active_providers"])
    if (m.value("tool_id", "") == "codex") m["active_provider_id"] = "openai";
  for (bool merge : {false, true}) {
    a = call("import_all_configs", {{"data", doc}, {"merge", merge}});
    ASSERT_TRUE(a.ok) << a.value;
    ASSERT_TRUE(a.value.is_object()) << a.value;
    EXPECT_EQ(a.value.value("message", "").rfind("导入完成: ", 0), 0u) << a.value;
    // The summary is an object the operation builds, so its members are in byte order.
    std::vector<std::string> keys;
    for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << a.value;
    EXPECT_EQ(file_text(home_ / ".codex/config.json"), codex_before);
    EXPECT_EQ(*get_active_provider_for_tool(*db, "codex"), std::optional<std::string>("openai"));
  }
}

TEST_F(StoreCommands, Templates) {
  json map = {{"codex", "deepseek"}, {"claude-code", "nowhere"}};
  Answer first =
      call("save_config_template", {{"name", "a"}, {"description", "d"}, {"toolProviderMap", map}});
  Answer second = call("save_config_template",
                       {{"name", ""}, {"description", ""}, {"toolProviderMap", json::object()}});
  ASSERT_TRUE(first.ok && second.ok) << first.value << second.value;
  EXPECT_NE(first.value["id"], second.value["id"]);
  EXPECT_EQ(first.value["id"].get<std::string>().rfind("tpl_", 0), 0u);
  EXPECT_EQ(first.value["tool_provider_map"], map);
  EXPECT_EQ(second.value["tool_provider_map"], json::object());

  std::string id = first.value["id"];
  Answer a =
      call("update_config_template",
           {{"id", id}, {"name", "b"}, {"description", "e"}, {"toolProviderMap", json::object()}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_TRUE(
      call("update_config_template",
           {{"id", "tpl_none"}, {"name", "b"}, {"description", "e"}, {"toolProviderMap", map}})
          .ok);

  a = call("apply_config_template", {{"id", id}});
  EXPECT_EQ(a.value, "applied");
  EXPECT_EQ(*get_active_provider_for_tool(*db, "codex"), std::nullopt);
  EXPECT_EQ(call("delete_config_template", {{"id", id}}).value, nullptr);
  EXPECT_EQ(call("apply_config_template", {{"id", id}}).value, "template not found");
  EXPECT_TRUE(call("delete_config_template", {{"id", id}}).ok);
  a = call("apply_config_template", {{"id", "tpl_none"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "template not found");
}

}  // namespace
}  // namespace tarnwick
