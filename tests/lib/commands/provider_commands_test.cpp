// The provider rows through the real dispatcher on a real store.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/tools.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

using test::Answer;

// Drives the provider commands against a real store, first through one provider's whole life and
// then through changes the database refuses. In the first test each step builds on the row left by
// the one before. The second shows that a constraint error reaches the caller as the answer's
// value and leaves the data as it was.
class ProviderCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    register_provider_commands(table);
    use_store();
  }

  // Looks through the answer of get_providers; a failed call is also recorded as a test failure,
  // so it cannot pass for a plain "not listed".
  bool listed(const std::string& id) {
    Answer all = call("get_providers");
    EXPECT_TRUE(all.ok && all.value.is_array()) << all.text;
    for (const auto& p : all.value)
      if (p.value("id", "") == id) return true;
    return false;
  }
};

TEST_F(ProviderCommands, RowsWalkAProviderFromAddToDelete) {
  Answer a = call("add_provider", {{"id", "mine"},
                                   {"name", "Mine"},
                                   {"baseUrl", "http://127.0.0.1:9/v1"},
                                   {"icon", "m"},
                                   {"category", "custom"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value, nullptr);
  EXPECT_TRUE(listed("mine"));
  // The test never adds this one: it comes with the store and must survive the add.
  EXPECT_TRUE(listed("deepseek"));

  EXPECT_TRUE(call("set_provider_api_key", {{"providerId", "mine"}, {"apiKey", "sk-mine"}}).ok);
  EXPECT_TRUE(
      call("set_provider_base_url", {{"providerId", "mine"}, {"baseUrl", "http://127.0.0.1:10/v1"}})
          .ok);
  EXPECT_TRUE(call("set_provider_pricing",
                   {{"providerId", "mine"}, {"inputPrice", 1.5}, {"outputPrice", nullptr}})
                  .ok);
  // One read after all three setters, so a setter that overwrote another's field would show here.
  a = call("get_provider", {{"id", "mine"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value["name"], "Mine");
  EXPECT_EQ(a.value["base_url"], "http://127.0.0.1:10/v1");
  EXPECT_EQ(a.value["api_key"], "sk-mine");
  EXPECT_EQ(a.value["category"], "custom");
  EXPECT_EQ(a.value["input_price"], 1.5);
  EXPECT_EQ(a.value["output_price"], nullptr);

  EXPECT_EQ(call("get_provider_default_model", {{"providerId", "mine"}}).value, nullptr);
  EXPECT_TRUE(call("set_provider_model", {{"providerId", "mine"}, {"modelName", "m1"}}).ok);
  EXPECT_EQ(call("get_provider_default_model", {{"providerId", "mine"}}).value, "m1");

  EXPECT_TRUE(call("delete_provider", {{"id", "mine"}}).ok);
  // A missing provider answers null rather than an error.
  EXPECT_EQ(call("get_provider", {{"id", "mine"}}).value, nullptr);
  EXPECT_FALSE(listed("mine"));
  // The default model m1 is gone together with its provider.
  EXPECT_EQ(call("get_provider_default_model", {{"providerId", "mine"}}).value, nullptr);
}

TEST_F(ProviderCommands, TheStoresRefusalIsTheAnswer) {
  // Makes a tool refer to deepseek; that reference is what blocks the delete below.
  ASSERT_TRUE(set_tool_active_provider(*db, "codex", "deepseek").ok());
  Answer a = call("delete_provider", {{"id", "deepseek"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "FOREIGN KEY constraint failed");
  EXPECT_TRUE(listed("deepseek"));

  // Here the constraint fails the other way round: the new row would point to a provider that does
  // not exist.
  a = call("set_provider_model", {{"providerId", "no-such"}, {"modelName", "m"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "FOREIGN KEY constraint failed");
  EXPECT_EQ(call("get_provider_default_model", {{"providerId", "no-such"}}).value, nullptr);
}

}  // namespace
}  // namespace tarnwick
