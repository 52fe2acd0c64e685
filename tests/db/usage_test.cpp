/*
 * Checks the token usage log, the summaries drawn from it, and the usage alerts. Rows come either
 * from log_token_usage, which stamps the current time, or from put_row, which sets a chosen time
 * in Unix seconds. The per-tool statistics walk the tool catalogue, so rows of unknown tools drop
 * out there, while the daily query takes a tool id as given. Most summaries turn a failing query
 * into zeros or an empty list; the daily query, logging and the alert listing report errors.
 */
#include <chrono>
#include <ctime>

#include "db/usage.h"
#include "db_fixture.h"

namespace tarnwick {
namespace {

using test::count;
using test::make_temp_dir;
using test::open_store;

int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Formats in UTC because the daily query groups by UTC date; local time would name the wrong day
// near midnight. The text takes 10 characters and a terminator, which fits the buffer.
std::string utc_day(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// A usage row with a fixed created_at, as the store would have written it then.
void put_row(Database& db, const std::string& tool, const std::string& model, int64_t in,
             int64_t out, int64_t total, int64_t created_at) {
  // Inserts directly, so both the time and the total are the caller's choice and neither is
  // derived.
  ASSERT_TRUE(db.with_lock([&](SQLite::Database& c) {
                  SQLite::Statement q(c,
                                      "INSERT INTO token_usage_log (tool_id, session_id, model, "
                                      "input_tokens, output_tokens, total_tokens, created_at) "
                                      "VALUES (?1, 's', ?2, ?3, ?4, ?5, ?6)");
                  q.bind(1, tool);
                  q.bind(2, model);
                  q.bind(3, in);
                  q.bind(4, out);
                  q.bind(5, total);
                  q.bind(6, created_at);
                  q.exec();
                }).ok());
}

TEST(Usage, EmptyLogGivesAZeroEntryPerTool) {
  auto db = open_store(make_temp_dir("use"));
  ASSERT_TRUE(db);
  ojson stats = to_json_array(get_usage_stats(*db));
  ASSERT_EQ(static_cast<int64_t>(stats.size()), test::tool_count());
  // A tool without usage is still listed, with supported false and an empty daily list.
  EXPECT_EQ(dump_json(stats[0]),
            R"({"tool_id":"claude-code","tool_name":"claude-code","supported":false,)"
            R"("total_sessions":0,"total_input_tokens":0,"total_output_tokens":0,)"
            R"("total_cache_read_tokens":0,"total_cache_creation_tokens":0,"daily":[]})");
  // The summaries walk the catalogue in its order.
  std::vector<std::string> walked, catalogue;
  for (const auto& s : stats) walked.push_back(s["tool_id"].get<std::string>());
  for (const ToolRow& t : tool_rows()) catalogue.push_back(t.id);
  EXPECT_EQ(walked, catalogue);
  EXPECT_EQ(get_total_usage(*db), UsageTotals{});
  EXPECT_TRUE(get_cost_breakdown(*db).empty());
  EXPECT_EQ(dump_json(*get_daily_usage(*db, "codex", std::nullopt)), "[]");
}

TEST(Usage, SumsPerToolCountOnlyToolsWithTotals) {
  auto db = open_store(make_temp_dir("use"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(log_token_usage(*db, "codex", "s1", "gpt-4o", 10, 5, 15).ok());
  ASSERT_TRUE(log_token_usage(*db, "codex", "s2", "", 1, 2, 3).ok());
  // total_tokens is taken as given: 0 here although input is positive.
  ASSERT_TRUE(log_token_usage(*db, "opencode", "s3", "m", 100, 0, 0).ok());
  ASSERT_TRUE(log_token_usage(*db, "not-a-tool", "s4", "m", 1000, 1000, 2000).ok());
  EXPECT_EQ(count(*db, "SELECT total_tokens FROM token_usage_log WHERE tool_id = 'opencode'"), 0);

  // The sums add both codex rows: 10+1 input, 5+2 output and 15+3 total.
  EXPECT_EQ(*query_tool_usage_totals(*db, "codex"), (UsageSums{11, 7, 18}));
  auto stats = get_usage_stats(*db);
  ASSERT_EQ(static_cast<int64_t>(stats.size()), test::tool_count());
  EXPECT_TRUE(stats[2].supported);  // codex
  EXPECT_EQ(stats[2].total_input_tokens, 11u);
  EXPECT_EQ(stats[4].tool_id, "opencode");
  // Support follows the stored total, not the input: opencode has 100 input tokens but a total of
  // 0, so it counts as unsupported while its input is still shown.
  EXPECT_FALSE(stats[4].supported);
  EXPECT_EQ(stats[4].total_input_tokens, 100u);

  // Just codex contributes. The 100 input tokens of opencode are left out with its zero total, and
  // "not-a-tool" is not in the catalogue.
  EXPECT_EQ(get_total_usage(*db), (UsageTotals{11, 7, 1}));
  EXPECT_EQ(dump_json(*get_daily_usage(*db, "not-a-tool", std::nullopt)),
            "[[\"" + utc_day(now_secs()) + "\",1000,1000]]");
}

TEST(Usage, DailyWindowGroupsByUtcDate) {
  auto db = open_store(make_temp_dir("use"));
  ASSERT_TRUE(db);
  const int64_t now = now_secs();
  const int64_t day = 86400;
  // Noon UTC three dates back. Another hour later is still the same date whatever the time of the
  // run, so the first two rows always share a group.
  const int64_t noon3 = (now / day - 3) * day + 12 * 3600;
  put_row(*db, "codex", "m", 1, 10, 11, noon3);
  put_row(*db, "codex", "m", 2, 20, 22, noon3 + 3600);
  put_row(*db, "codex", "m", 4, 40, 44, now - day);
  // The margin of 120 s on either side of the limit absorbs the seconds that pass before the query
  // reads its own clock.
  put_row(*db, "codex", "m", 8, 80, 88, now - 7 * day + 120);     // inside 7 days
  put_row(*db, "codex", "m", 16, 160, 176, now - 7 * day - 120);  // outside
  put_row(*db, "claude-code", "m", 32, 320, 352, now - day);

  auto seven = get_daily_usage(*db, "codex", std::nullopt);
  ASSERT_TRUE(seven.ok()) << seven.error();
  // The counts are powers of two, so each sum reveals its rows: 3 is 1+2. The dates rise, and
  // neither the row beyond the window nor that of claude-code is included.
  ojson want = ojson::array({ojson::array({utc_day(now - 7 * day + 120), 8, 80}),
                             ojson::array({utc_day(noon3), 3, 30}),
                             ojson::array({utc_day(now - day), 4, 40})});
  EXPECT_EQ(*seven, want);
  // Seven days is the default when no window is given.
  EXPECT_EQ(*get_daily_usage(*db, "codex", 7), want);

  auto two = query_daily_usage(*db, "codex", 2);
  ASSERT_TRUE(two.ok());
  // The noon rows are at least 2 days and 11 hours old, so a window of two days leaves only
  // yesterday's row.
  EXPECT_EQ(*two, (std::vector<DailyUsageRow>{{utc_day(now - day), 4, 40}}));
  EXPECT_TRUE(query_daily_usage(*db, "codex", 0)->empty());
  // 2^63 is one more than a signed 64-bit integer can hold; it must give an error, not wrap to a
  // negative window.
  EXPECT_FALSE(query_daily_usage(*db, "codex", uint64_t{1} << 63).ok());

  EXPECT_EQ(dump_json(daily_usage_to_json({{"2025-01-02", -3, 4}})), R"([["2025-01-02",-3,4]])");
}

TEST(Usage, CostBreakdownPerModelLargestTotalFirst) {
  auto db = open_store(make_temp_dir("use"));
  ASSERT_TRUE(db);
  const int64_t now = now_secs();
  put_row(*db, "codex", "small", 1, 1, 2, now);
  put_row(*db, "codex", "big", 50, 50, 100, now);
  put_row(*db, "codex", "small", 1, 1, 2, now);
  put_row(*db, "codex", "", 500, 500, 1000, now);
  put_row(*db, "claude-code", "opus", 7, 8, 15, now);
  put_row(*db, "elsewhere", "x", 7, 8, 15, now);

  // Largest first holds within a tool: claude-code with 15 tokens still precedes codex with 100.
  // The two "small" rows merge into 2 and 2, while the row with an empty model and the unknown
  // tool are left out.
  EXPECT_EQ(get_cost_breakdown(*db), (std::vector<ModelTokenUsage>{{"claude-code", "opus", 7, 8},
                                                                   {"codex", "big", 50, 50},
                                                                   {"codex", "small", 2, 2}}));
  EXPECT_EQ(dump_json(to_json(get_cost_breakdown(*db)[0])),
            R"({"tool_id":"claude-code","model":"opus","input_tokens":7,"output_tokens":8})");
}

TEST(Usage, FailingQueriesReadAsNoUsage) {
  auto db = open_store(make_temp_dir("use"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db->with_lock([](SQLite::Database& c) { c.exec("DROP TABLE token_usage_log"); }).ok());
  // The sums answer a successful zero although the table is gone, so a caller cannot tell this
  // failure from no usage. The daily query and the logging call below pass the error on.
  EXPECT_EQ(*query_tool_usage_totals(*db, "codex"), UsageSums{});
  EXPECT_EQ(static_cast<int64_t>(get_usage_stats(*db).size()), test::tool_count());
  EXPECT_EQ(get_total_usage(*db), UsageTotals{});
  EXPECT_TRUE(get_cost_breakdown(*db).empty());
  EXPECT_EQ(get_daily_usage(*db, "codex", std::nullopt).error(), "no such table: token_usage_log");
  EXPECT_EQ(log_token_usage(*db, "codex", "s", "m", 1, 1, 2).error(),
            "no such table: token_usage_log");
}

TEST(Usage, AlertsUpsertListAndDelete) {
  auto db = open_store(make_temp_dir("use"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(save_usage_alert(*db, "codex", 80, 1000, true).ok());
  // Neither value is range-checked on saving: a negative percentage and the largest 64-bit limit
  // must both come back unchanged.
  ASSERT_TRUE(save_usage_alert(*db, "claude-code", -5, INT64_MAX, false).ok());
  // Both times are moved back so that the next save shows which of them an update touches:
  // created_at keeps the old value and updated_at becomes newer.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec(
                      "UPDATE usage_alerts SET created_at = '2000-01-01 00:00:00', "
                      "updated_at = '2000-01-01 00:00:00'");
                }).ok());
  ASSERT_TRUE(save_usage_alert(*db, "codex", 90, 2000, false).ok());

  auto alerts = get_usage_alerts(*db);
  ASSERT_TRUE(alerts.ok()) << alerts.error();
  ASSERT_EQ(alerts->size(), 2u);
  EXPECT_EQ((*alerts)[0].tool_id, "claude-code");
  EXPECT_EQ((*alerts)[0].threshold_percent, -5);
  EXPECT_EQ((*alerts)[0].monthly_limit_tokens, INT64_MAX);
  const UsageAlert& codex = (*alerts)[1];
  EXPECT_EQ(codex.threshold_percent, 90);
  EXPECT_EQ(codex.monthly_limit_tokens, 2000);
  EXPECT_FALSE(codex.enabled);
  EXPECT_EQ(codex.created_at, "2000-01-01 00:00:00");
  EXPECT_GT(codex.updated_at, "2000-01-01 00:00:00");

  ASSERT_TRUE(delete_usage_alert(*db, "codex").ok());
  // Deleting an alert that is already gone succeeds and leaves the other one in place.
  ASSERT_TRUE(delete_usage_alert(*db, "codex").ok());
  EXPECT_EQ(get_usage_alerts(*db)->size(), 1u);

  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  // 4294967296 is 2^32, and cutting it to 32 bits would give 0. The listing must
                  // fail instead of returning a wrong percentage.
                  c.exec("UPDATE usage_alerts SET threshold_percent = 4294967296");
                }).ok());
  EXPECT_FALSE(get_usage_alerts(*db).ok());
}

}  // namespace
}  // namespace tarnwick
