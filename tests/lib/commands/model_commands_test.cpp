// The model-list rows through the dispatcher, over a real store and a loopback
// stand-in of the provider's API.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/providers.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::RecordedRequest;
using test::StandInReply;

class ModelCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    use_store();
    // The seeded catalogue has no keys; give it none that could reach out.
    exec("UPDATE providers SET api_key = NULL, base_url = 'http://127.0.0.1:9'");
    register_model_commands(table);
  }

  void exec(const std::string& sql) {
    auto st = db->with_lock([&](SQLite::Database& c) { c.exec(sql); });
    ASSERT_TRUE(st.ok()) << st.error();
  }

  // A provider whose key is NULL when `key` is nullopt.
  void provider(const std::string& id, const std::string& base_url, std::optional<std::string> key,
                int sort_order, bool enabled = true) {
    ASSERT_TRUE(add_provider(*db, id, "Name " + id, base_url, "", "custom").ok());
    if (key) {
      ASSERT_TRUE(set_provider_api_key(*db, id, *key).ok());
    }
    auto st = db->with_lock([&](SQLite::Database& c) {
      SQLite::Statement q(c, "UPDATE providers SET sort_order = ?1, enabled = ?2 WHERE id = ?3");
      q.bind(1, sort_order);
      q.bind(2, enabled ? 1 : 0);
      q.bind(3, id);
      q.exec();
    });
    ASSERT_TRUE(st.ok()) << st.error();
  }

  test::HttpStandIn server_;
};

TEST_F(ModelCommands, CommandsAnswerTheirWireForms) {
  server_.set_handler([](const RecordedRequest&) {
    return StandInReply::json(200, R"({"data":[{"id":"qwen-max","name":"Q"}]})");
  });
  provider("p", server_.base_url(), std::string("k"), 1);
  auto plain = call("fetch_provider_models", {{"providerId", "p"}});
  ASSERT_TRUE(plain.ok) << plain.value;
  EXPECT_EQ(plain.value, json::parse(R"([{"id":"qwen-max","name":"Q","function_calling":null,
      "context_window":null,"input_modalities":[],"output_modalities":[]}])"));
  auto ids = call("fetch_provider_models_with_key", {{"providerId", "p"}, {"apiKey", "x"}});
  EXPECT_EQ(ids.value, json::parse(R"(["qwen-max"])"));
  auto detailed = call("fetch_provider_models_detailed", {{"providerId", "p"}, {"apiKey", "x"}});
  EXPECT_EQ(detailed.value[0]["function_calling"], true);
  auto all = call("fetch_all_provider_models", json::object());
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.value, json::parse(R"([{"provider_id":"p","provider_name":"Name p","success":true,
      "error":null,"models":[{"id":"qwen-max","name":"Q","function_calling":null,
      "context_window":null,"input_modalities":[],"output_modalities":[]}]}])"));
  auto missing = call("fetch_provider_models", {{"providerId", "zz"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Provider 'zz' not found");
}

}  // namespace
}  // namespace tarnwick
