/*
 * Builds records by position, converts them with to_json and compares the dumped text exactly, so
 * a renamed, reordered, missing or extra key fails the test. The provider case also covers prices
 * that JSON cannot express, and a table handles the other record types with one comparison loop.
 */
#include <gtest/gtest.h>

#include <limits>

#include "db/records.h"

namespace tarnwick {
namespace {

TEST(RecordJson, FieldsInDeclarationOrderWithNulls) {
  // The initializers are matched to fields by position, so moving a field in the struct changes
  // what this record means. The last one, the output price, is NaN.
  Provider p{"openai",
             "OpenAI",
             "https://x/v1",
             std::nullopt,
             "https://x/",
             "i",
             "official",
             true,
             20,
             "2026-01-01 00:00:00",
             "2026-01-02 00:00:00",
             0.5,
             std::numeric_limits<double>::quiet_NaN()};
  // The absent key and the NaN price both come out as null and their keys stay present, so a
  // reader of the JSON cannot tell the two cases apart.
  EXPECT_EQ(
      dump_json(to_json(p)),
      R"({"id":"openai","name":"OpenAI","base_url":"https://x/v1","api_key":null,)"
      R"("api_key_signup_url":"https://x/","icon":"i","category":"official","enabled":true,)"
      R"("sort_order":20,"created_at":"2026-01-01 00:00:00","updated_at":"2026-01-02 00:00:00",)"
      R"("input_price":0.5,"output_price":null})");
  // Infinity has no JSON number either, and here the value itself must be null, not just its
  // dumped form.
  p.input_price = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(to_json(p)["input_price"].is_null());

  struct Case {
    // Kept as an ordered JSON value: a sorting type would lose the field order that the expected
    // text checks.
    ojson got;
    const char* want;
  };
  // The large numbers guard the integer widths: 5000000000 does not fit 32 bits, and
  // 18446744073709551615 is the largest unsigned 64-bit value, which a signed type or a double
  // would alter. Note that a server's args stay a string, "[]", while a template's empty map
  // becomes an object, {}.
  const Case cases[] = {
      {to_json(CliTool{"codex", "Codex", "json", "", std::nullopt, true, "d"}),
       R"({"id":"codex","name":"Codex","config_type":"json","config_path":"","active_provider_id":null,"enabled":true,"description":"d"})"},
      {to_json(UsageAlert{"codex", 80, 5000000000, false, "a", "b"}),
       R"({"tool_id":"codex","threshold_percent":80,"monthly_limit_tokens":5000000000,"enabled":false,"created_at":"a","updated_at":"b"})"},
      {to_json(ChatMessage{7, "s", "assistant", "hi", 1700000000}),
       R"({"id":7,"session_id":"s","role":"assistant","content":"hi","timestamp":1700000000})"},
      {to_json(ChatSession{"sess_1", "codex", "t", 1, 2, 0}),
       R"({"id":"sess_1","tool_id":"codex","title":"t","created_at":1,"updated_at":2,"message_count":0})"},
      {to_json(ConfigTemplate{"tpl_1", "n", "", {}, "a", "b"}),
       R"({"id":"tpl_1","name":"n","description":"","tool_provider_map":{},"created_at":"a","updated_at":"b"})"},
      {to_json(ModelTokenUsage{"codex", "m", 18446744073709551615ull, 2}),
       R"({"tool_id":"codex","model":"m","input_tokens":18446744073709551615,"output_tokens":2})"},
      {to_json(McpServer{"git", "Git", "stdio", "npx", "[]", std::nullopt, std::nullopt,
                         std::nullopt, true, std::nullopt, false, "a", "b"}),
       R"({"id":"git","name":"Git","transport":"stdio","command":"npx","args":"[]","url":null,"env":null,"headers":null,"enabled":true,"pid":null,"running":false,"created_at":"a","updated_at":"b"})"},
      {to_json(McpServerTool{"git", "codex", false}),
       R"({"mcp_server_id":"git","tool_id":"codex","enabled":false})"},
      {to_json(ToolUsageStats{
           "codex", "codex", true, 0, 5, 6, 0, 0, {DailyUsage{"2026-01-01", 1, 2, 3}}}),
       R"({"tool_id":"codex","tool_name":"codex","supported":true,"total_sessions":0,"total_input_tokens":5,"total_output_tokens":6,"total_cache_read_tokens":0,"total_cache_creation_tokens":0,"daily":[{"date":"2026-01-01","sessions":1,"input_tokens":2,"output_tokens":3}]})"},
      {to_json(UsageTotals{1, 2, 3}),
       R"({"total_input_tokens":1,"total_output_tokens":2,"tool_count":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_json(c.got), c.want);
}

}  // namespace
}  // namespace tarnwick
