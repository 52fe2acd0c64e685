// The model-list rows through the dispatcher, over a real store and a loopback
// stand-in of the provider's API.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/providers.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"
#include "support/http_standin.h"
#include "support/provider_rows.h"

namespace tarnwick {
namespace {

using test::RecordedRequest;
using test::StandInReply;

class ModelCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    // Has to come first, since the statement below dereferences db.
    use_store();
    // The seeded catalogue has no keys; give it none that could reach out.
    exec("UPDATE providers SET api_key = NULL, base_url = 'http://127.0.0.1:9'");
    register_model_commands(table);
  }

  void exec(const std::string& sql) { test::exec_sql(*db, sql); }

  // A key of std::nullopt makes a row without one.
  void provider(const std::string& id, const std::string& base_url, std::optional<std::string> key,
                int sort_order, bool enabled = true) {
    test::add_test_provider(*db, id, base_url, std::move(key), sort_order, enabled);
  }

  test::HttpStandIn server_;
};

TEST_F(ModelCommands, CommandsAnswerTheirWireForms) {
  // The request is ignored, so the path and key sent do not affect the results.
  server_.set_handler([](const RecordedRequest&) {
    return StandInReply::json(200, R"({"data":[{"id":"qwen-max","name":"Q"}]})");
  });
  provider("p", server_.base_url(), std::string("k"), 1);
  auto plain = call("fetch_provider_models", {{"providerId", "p"}});
  ASSERT_TRUE(plain.ok) << plain.value;
  // Members the reply lacks become null, or an empty array for the modalities.
  EXPECT_EQ(plain.value, json::parse(R"([{"id":"qwen-max","name":"Q","function_calling":null,
      "context_window":null,"input_modalities":[],"output_modalities":[]}])"));
  auto ids = call("fetch_provider_models_with_key", {{"providerId", "p"}, {"apiKey", "x"}});
  EXPECT_EQ(ids.value, json::parse(R"(["qwen-max"])"));
  auto detailed = call("fetch_provider_models_detailed", {{"providerId", "p"}, {"apiKey", "x"}});
  // The plain fetch gave null for this same model; the detailed form fills in a value the provider
  // did not send.
  EXPECT_EQ(detailed.value[0]["function_calling"], true);
  auto all = call("fetch_all_provider_models", json::object());
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.value, json::parse(R"([{"provider_id":"p","provider_name":"Name p","success":true,
      "error":null,"models":[{"id":"qwen-max","name":"Q","function_calling":null,
      "context_window":null,"input_modalities":[],"output_modalities":[]}]}])"));
  // An unknown id is an error that names it, not an empty list.
  auto missing = call("fetch_provider_models", {{"providerId", "zz"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Provider 'zz' not found");
}

}  // namespace
}  // namespace tarnwick
