// Cache, chat, MCP and skill-log rows through the real dispatcher on a real store.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/detection_cache.h"
#include "db/skill_log.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

using test::Answer;

// Checks commands whose records live in the store, from call to reply and sometimes down to the
// row count. SetUp opens a store for each test and registers five command groups in one table,
// because single tests cross groups: the cache test also saves a usage alert, and the MCP test
// goes on to the skill log.
class StoreRecordCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    db = test::open_store(test::make_temp_dir("cmd"));
    ASSERT_TRUE(db);
    register_tool_commands(table);
    register_usage_commands(table);
    register_chat_commands(table);
    register_mcp_commands(table);
    register_skill_commands(table);
    ctx.db = db.get();
    app->set_database(db.get());
  }
};

TEST_F(StoreRecordCommands, ClearAllCacheEmptiesOnlyTheDetectionCache) {
  // The nested array is parsed from text because a braced list of a string and a value would turn
  // into a JSON object.
  ASSERT_TRUE(call("save_detection_cache", {{"results", json::parse(R"([["codex",true]])")}}).ok);
  ASSERT_TRUE(call("save_usage_alert", {{"toolId", "codex"},
                                        {"thresholdPercent", 80},
                                        {"monthlyLimitTokens", 10},
                                        {"enabled", true}})
                  .ok);
  EXPECT_EQ(call("load_detection_cache", json::object()).text, R"([["codex",true]])");
  EXPECT_EQ(call("clear_all_cache", json::object()).text, "null");
  EXPECT_EQ(call("has_detected_before", json::object()).text, "false");
  // The alert saved above must survive, which shows that the clearing stops at the detection
  // cache.
  EXPECT_EQ(test::count(*db, "SELECT COUNT(*) FROM usage_alerts"), 1);

  // Without a store the command has to answer with a failure.
  ctx.db = nullptr;
  EXPECT_FALSE(call("clear_all_cache", json::object()).ok);
}

TEST_F(StoreRecordCommands, OptionalArgumentsReachTheOperationAsAbsent) {
  // Here command is passed as null while args and url are left out; both forms read back as null.
  Answer add = call("add_mcp_server",
                    {{"id", "x"}, {"name", "X"}, {"transport", "stdio"}, {"command", nullptr}});
  ASSERT_TRUE(add.ok) << add.text;
  Answer got = call("get_mcp_server", {{"id", "x"}});
  EXPECT_NE(got.text.find(R"("command":null,"args":null,"url":null)"), std::string::npos)
      << got.text;
  // An unknown id is answered with null rather than an error.
  EXPECT_EQ(call("get_mcp_server", {{"id", "none"}}).text, "null");
  // The fields are expected at the top level, so wrapping them in a server object fails.
  EXPECT_FALSE(call("add_mcp_server", {{"server", {{"id", "y"}}}}).ok);

  for (int i = 0; i < 3; ++i) {
    // The slugs run s0, s1, s2, so the row with id 3 can be recognised as s2.
    ASSERT_TRUE(
        insert_skill_invoke(*db, "codex", std::string("s").append(std::to_string(i)), "n", 5).ok());
  }
  Answer recent = call("get_recent_skill_invokes", {{"limit", nullptr}});
  ASSERT_TRUE(recent.ok);
  // The timestamp changes from run to run, so the text before and after it is matched separately.
  EXPECT_EQ(recent.text.find(R"([{"created_at":")"), 0u) << recent.text;
  EXPECT_NE(recent.text.find(R"(","id":3,"skill_name":"n","skill_slug":"s2","tool_id":"codex"})"),
            std::string::npos)
      << recent.text;
  // A limit of 0 is taken literally and yields no rows, unlike the null limit above.
  EXPECT_EQ(call("get_recent_skill_invokes", {{"limit", 0}}).text, "[]");
  EXPECT_EQ(call("dedup_skill_invoke_log", json::object()).text, "0");
}

TEST_F(StoreRecordCommands, ChatSessionLifecycle) {
  Answer created = call("create_chat_session", {{"toolId", "codex"}});
  ASSERT_TRUE(created.ok) << created.text;
  std::string id = json::parse(created.text)["id"];
  // The id is generated, so only its prefix can be pinned.
  EXPECT_EQ(created.text.find(R"({"id":"sess_)"), 0u);
  EXPECT_TRUE(call("rename_chat_session", {{"sessionId", id}, {"title", "t"}}).ok);
  EXPECT_EQ(json::parse(call("get_chat_sessions", {{"toolId", "codex"}}).text)[0]["title"], "t");
  EXPECT_EQ(call("delete_chat_session", {{"sessionId", id}}).text, "null");
  // A deleted session reads as one without messages, not as a failure.
  EXPECT_EQ(call("get_chat_messages", {{"sessionId", id}}).text, "[]");
}

}  // namespace
}  // namespace tarnwick
