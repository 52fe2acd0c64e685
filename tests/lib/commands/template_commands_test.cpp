// The configuration-template rows through the real dispatcher on a real store.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/tools.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

using test::Answer;

// Follows configuration templates from saving through updating and applying to deletion, with
// replies compared as parsed JSON. SetUp registers the commands and opens the store; the id from
// the first save is then carried through the later calls, so their order matters.
class TemplateCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    register_template_commands(table);
    use_store();
  }
};

TEST_F(TemplateCommands, Templates) {
  json map = {{"codex", "deepseek"}, {"claude-code", "nowhere"}};
  Answer first =
      call("save_config_template", {{"name", "a"}, {"description", "d"}, {"toolProviderMap", map}});
  // An empty name and an empty map are accepted, and the template still gets an id of its own.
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
  // Updating an id that does not exist succeeds silently, whereas applying one is refused further
  // down.
  EXPECT_TRUE(
      call("update_config_template",
           {{"id", "tpl_none"}, {"name", "b"}, {"description", "e"}, {"toolProviderMap", map}})
          .ok);

  a = call("apply_config_template", {{"id", id}});
  EXPECT_EQ(a.value, "applied");
  // The update replaced the map with an empty one, so codex has no active provider although the
  // template was first saved with deepseek for it.
  EXPECT_EQ(*get_active_provider_for_tool(*db, "codex"), std::nullopt);
  EXPECT_EQ(call("delete_config_template", {{"id", id}}).value, nullptr);
  EXPECT_EQ(call("apply_config_template", {{"id", id}}).value, "template not found");
  // Deleting a template that is already gone succeeds as well.
  EXPECT_TRUE(call("delete_config_template", {{"id", id}}).ok);
  a = call("apply_config_template", {{"id", "tpl_none"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "template not found");
}

}  // namespace
}  // namespace tarnwick
