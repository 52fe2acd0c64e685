#pragma once
// Token use per chat answer, summed per tool, day and model, plus the per-tool
// usage alerts, which are only stored: nothing compares usage with them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/records.h"

namespace tarnwick {

class Database;

// The nine tools the summaries walk, in the tool catalogue's order (DeepSeek
// CLI last). Rows under any other id show only in query_daily_usage /
// get_daily_usage for that id.
const std::vector<std::string>& usage_tool_ids();

// One row per answer; total_tokens is stored as given, never recomputed.
Status log_token_usage(Database& db, const std::string& tool_id, const std::string& session_id,
                       const std::string& model, int64_t input_tokens, int64_t output_tokens,
                       int64_t total_tokens);

struct UsageSums {
  int64_t input = 0;
  int64_t output = 0;
  int64_t total = 0;
  bool operator==(const UsageSums&) const = default;
};

// The tool's sums; a failing query reads as zeros. Only a lock that cannot be
// taken (poisoned) is an error.
Result<UsageSums> query_tool_usage_totals(Database& db, const std::string& tool_id);

struct DailyUsageRow {
  std::string day;  // UTC date, YYYY-MM-DD
  int64_t input = 0;
  int64_t output = 0;
  bool operator==(const DailyUsageRow&) const = default;
};

// Days with rows in the last `days` × 24 hours counted back from the current
// second, oldest first. A days value beyond the signed 64-bit range fails.
Result<std::vector<DailyUsageRow>> query_daily_usage(Database& db, const std::string& tool_id,
                                                     uint64_t days);

// [[day, input, output], ...] in the same order; negative sums keep their sign.
ojson daily_usage_to_json(std::vector<DailyUsageRow> rows);

// query_daily_usage over 7 days when `days` is absent, shaped by daily_usage_to_json.
Result<ojson> get_daily_usage(Database& db, const std::string& tool_id,
                              std::optional<uint64_t> days);

struct ModelCostRow {
  std::string model;
  int64_t input = 0;
  int64_t output = 0;
  bool operator==(const ModelCostRow&) const = default;
};

// Per model with a non-empty name, largest total first.
Result<std::vector<ModelCostRow>> query_model_costs(Database& db, const std::string& tool_id);

// These three never fail: a tool whose query fails counts as having no usage.
// One lock hold per tool, so they are not one snapshot across the nine. Sums
// below zero (only possible from negative counts handed to log_token_usage) are
// shown as 0 rather than wrapping in the unsigned fields.
std::vector<ToolUsageStats> get_usage_stats(Database& db);
UsageTotals get_total_usage(Database& db);
std::vector<ModelTokenUsage> get_cost_breakdown(Database& db);

// By tool id ascending.
Result<std::vector<UsageAlert>> get_usage_alerts(Database& db);

// Upsert: a new row takes both times from the defaults; an existing one keeps
// created_at and gets a fresh updated_at. No range applies to the values.
Status save_usage_alert(Database& db, const std::string& tool_id, int32_t threshold_percent,
                        int64_t monthly_limit_tokens, bool enabled);

// An unknown tool succeeds.
Status delete_usage_alert(Database& db, const std::string& tool_id);

}  // namespace tarnwick
