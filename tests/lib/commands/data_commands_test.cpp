// Export and import of the whole configuration through the real dispatcher on a
// real store, with the process's own (sandboxed) home folder.
#include <gtest/gtest.h>
#include <algorithm>

#include "config_writer/test_files.h"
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

using test::Answer;

class DataCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    register_data_commands(table);
    // A switch writes the tool's files that an import must then leave alone.
    register_config_commands(table);
    home_ = *home_dir();
    use_store();
  }

  fs::path home_;
};

TEST_F(DataCommands, ExportImportsBackWithoutTouchingToolFiles) {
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

}  // namespace
}  // namespace tarnwick
