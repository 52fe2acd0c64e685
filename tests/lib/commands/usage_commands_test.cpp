// The usage rows through the real dispatcher on a real store.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/usage.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

using test::Answer;

// Checks the usage figures and alerts that the commands return from a store. SetUp opens the
// store; tests add token rows directly through the database function or alerts through the
// commands, then compare the replies as parsed JSON. Sums are worked out from the logged rows, so
// changing a row means changing the expected totals too.
class UsageCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    register_usage_commands(table);
    use_store();
  }
};

TEST_F(UsageCommands, AbsentDaysReadAsAWeek) {
  // null days means 7; the reply is arrays, not objects.
  Answer daily = call("get_daily_usage", {{"toolId", "codex"}, {"days", nullptr}});
  EXPECT_TRUE(daily.ok);
  EXPECT_EQ(daily.text, "[]");
  // A negative number of days is refused and not treated like an absent one.
  EXPECT_FALSE(call("get_daily_usage", {{"toolId", "codex"}, {"days", -1}}).ok);
}

TEST_F(UsageCommands, FiguresSumTheLoggedAnswers) {
  ASSERT_TRUE(log_token_usage(*db, "codex", "s1", "m1", 10, 5, 15).ok());
  ASSERT_TRUE(log_token_usage(*db, "codex", "s2", "m2", 1, 2, 3).ok());

  // Input is 10 + 1 = 11 and output 5 + 2 = 7. Both rows belong to codex, so two sessions and two
  // models still count as one tool.
  EXPECT_EQ(call("get_total_usage").value,
            json::parse(R"({"total_input_tokens":11,"total_output_tokens":7,"tool_count":1})"));
  EXPECT_EQ(call("get_cost_breakdown").value, json::parse(R"([
      {"tool_id":"codex","model":"m1","input_tokens":10,"output_tokens":5},
      {"tool_id":"codex","model":"m2","input_tokens":1,"output_tokens":2}])"));

  Answer stats = call("get_usage_stats");
  ASSERT_TRUE(stats.ok && stats.value.is_array()) << stats.text;
  int seen = 0;
  for (const auto& t : stats.value) {
    // The reply may list other tools too, so the loop picks out codex.
    if (t["tool_id"] != "codex") continue;
    ++seen;
    EXPECT_EQ(t["supported"], true);
    EXPECT_EQ(t["total_input_tokens"], 11);
    EXPECT_EQ(t["total_output_tokens"], 7);
  }
  // Exactly one match is needed: zero would mean the checks in the loop never ran, two that the
  // tool is listed twice.
  EXPECT_EQ(seen, 1) << stats.text;

  Answer daily = call("get_daily_usage", {{"toolId", "codex"}, {"days", 1}});
  ASSERT_TRUE(daily.ok) << daily.text;
  ASSERT_EQ(daily.value.size(), 1u) << daily.text;
  // A day is an array, with the input sum at index 1 and the output sum at index 2.
  EXPECT_EQ(daily.value[0][1], 11);
  EXPECT_EQ(daily.value[0][2], 7);
}

TEST_F(UsageCommands, AlertsAreStoredListedAndDeleted) {
  auto save = [&](const std::string& tool, int percent, int64_t limit, bool enabled) {
    return call("save_usage_alert", {{"toolId", tool},
                                     {"thresholdPercent", percent},
                                     {"monthlyLimitTokens", limit},
                                     {"enabled", enabled}});
  };
  // The limit of 5,000,000,000 does not fit in 32 bits, so it would come back changed if any step
  // narrowed it.
  ASSERT_TRUE(save("codex", 80, 5000000000, true).ok);
  ASSERT_TRUE(save("claude-code", 50, 10, false).ok);

  Answer a = call("get_usage_alerts");
  ASSERT_TRUE(a.ok) << a.text;
  ASSERT_EQ(a.value.size(), 2u) << a.text;
  // The alert for codex was saved first but is listed second, so the reply does not follow the
  // order of saving.
  EXPECT_EQ(a.value[0]["tool_id"], "claude-code");
  EXPECT_EQ(a.value[0]["enabled"], false);
  EXPECT_EQ(a.value[1]["tool_id"], "codex");
  EXPECT_EQ(a.value[1]["threshold_percent"], 80);
  EXPECT_EQ(a.value[1]["monthly_limit_tokens"], 5000000000);
  EXPECT_EQ(a.value[1]["enabled"], true);

  a = call("delete_usage_alert", {{"toolId", "codex"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  a = call("get_usage_alerts");
  ASSERT_EQ(a.value.size(), 1u) << a.text;
  // The other tool's alert must survive the deletion.
  EXPECT_EQ(a.value[0]["tool_id"], "claude-code");
}

}  // namespace
}  // namespace tarnwick
