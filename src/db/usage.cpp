/*
 * Appends token counts to token_usage_log, sums them with SQL aggregates, and keeps the rows of
 * usage_alerts. Every statement is prepared, bound and run inside a with_lock callback, so it is
 * finalized before the callback returns. The summary functions walk usage_tool_ids, call a query
 * function per tool, and clamp the signed sums for their unsigned result fields.
 * query_tool_usage_totals swallows query failures, while the daily, model and alert queries pass a
 * column read error to the caller.
 */
#include "db/usage.h"

#include <SQLiteCpp/Statement.h>

#include <limits>

#include "db/bind.h"
#include "db/database.h"
#include "db/row_readers.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {
namespace {

// A plain cast would turn -5 into 18446744073709551611; here it becomes 0.
uint64_t non_negative(int64_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

}  // namespace

const std::vector<std::string>& usage_tool_ids() {
  // Built from tool_rows() on the first call and kept for the whole run, so the returned reference
  // stays valid and later calls allocate nothing.
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const ToolRow& t : tool_rows()) out.push_back(t.id);
    return out;
  }();
  return ids;
}

Status log_token_usage(Database& db, const std::string& tool_id, const std::string& session_id,
                       const std::string& model, int64_t input_tokens, int64_t output_tokens,
                       int64_t total_tokens) {
  return db.with_lock([&](SQLite::Database& c) {
    // created_at is not listed, so the table's default fills it; query_daily_usage filters and
    // groups by that time.
    SQLite::Statement q(c,
                        "INSERT INTO token_usage_log (tool_id, session_id, model, input_tokens, "
                        "output_tokens, total_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    bind_text(q, 1, tool_id);
    bind_text(q, 2, session_id);
    bind_text(q, 3, model);
    q.bind(4, input_tokens);
    q.bind(5, output_tokens);
    q.bind(6, total_tokens);
    q.exec();
  });
}

Result<UsageSums> query_tool_usage_totals(Database& db, const std::string& tool_id) {
  return db.with_lock([&](SQLite::Database& c) -> UsageSums {
    try {
      SQLite::Statement q(c,
                          "SELECT COALESCE(SUM(input_tokens),0), COALESCE(SUM(output_tokens),0), "
                          "COALESCE(SUM(total_tokens),0) FROM token_usage_log WHERE tool_id = ?1");
      bind_text(q, 1, tool_id);
      // An aggregate without GROUP BY yields one row even when nothing matches, and COALESCE turns
      // its NULL sums into 0, so a tool without usage takes the normal path below.
      if (!q.executeStep()) return {};
      auto in = column_i64(q, 0);
      auto out = column_i64(q, 1);
      auto total = column_i64(q, 2);
      if (!in || !out || !total) return {};
      return UsageSums{*in, *out, *total};
    } catch (const SQLite::Exception&) {
      // Caught inside the callback, so with_lock sees an ordinary return. A SUM that overflows 64
      // bits also ends here, as SQLite raises an error for it.
      return {};
    }
  });
}

Result<std::vector<DailyUsageRow>> query_daily_usage(Database& db, const std::string& tool_id,
                                                     uint64_t days) {
  // Checked before the lock is taken: 9223372036854775808 would turn negative in the cast below
  // and spoil the date modifier.
  if (days > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Err("integer " + std::to_string(days) + " out of range for a parameter");
  }
  return db.with_lock([&](SQLite::Database& c) -> Result<std::vector<DailyUsageRow>> {
    // With days = 7 the modifier reads '-7 days'. The window starts at the current time of day,
    // not at midnight, so at 15:00 UTC it can touch eight dates, the oldest counted only from
    // 15:00 on.
    SQLite::Statement q(c,
                        "SELECT date(created_at, 'unixepoch') as day, "
                        "COALESCE(SUM(input_tokens),0), "
                        "COALESCE(SUM(output_tokens),0) "
                        "FROM token_usage_log "
                        "WHERE tool_id = ?1 AND created_at >= strftime('%s','now','-' || ?2 || ' "
                        "days') "
                        "GROUP BY day ORDER BY day ASC");
    bind_text(q, 1, tool_id);
    q.bind(2, static_cast<int64_t>(days));
    std::vector<DailyUsageRow> out;
    while (q.executeStep()) {
      auto day = column_text(q, 0);
      // One unreadable column fails the whole query, so a caller never takes a partial list for a
      // complete one.
      if (!day) return Err(day.error());
      auto in = column_i64(q, 1);
      if (!in) return Err(in.error());
      auto o = column_i64(q, 2);
      if (!o) return Err(o.error());
      out.push_back({std::move(*day), *in, *o});
    }
    return out;
  });
}

ojson daily_usage_to_json(std::vector<DailyUsageRow> rows) {
  // Starting from an explicit array makes an empty result [] rather than null.
  ojson out = ojson::array();
  for (auto& r : rows) out.push_back(ojson::array({std::move(r.day), r.input, r.output}));
  return out;
}

Result<ojson> get_daily_usage(Database& db, const std::string& tool_id,
                              std::optional<uint64_t> days) {
  // Only an absent value becomes 7; an explicit 0 is passed on as 0.
  auto rows = query_daily_usage(db, tool_id, days.value_or(7));
  if (!rows) return Err(rows.error());
  return daily_usage_to_json(std::move(*rows));
}

Result<std::vector<ModelCostRow>> query_model_costs(Database& db, const std::string& tool_id) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::vector<ModelCostRow>> {
    // The order follows the stored totals, which are not selected: a model with input 10, output 5
    // and total 100 comes before one with 40, 40 and 80.
    SQLite::Statement q(c,
                        "SELECT COALESCE(model, ''), COALESCE(SUM(input_tokens),0), "
                        "COALESCE(SUM(output_tokens),0) "
                        "FROM token_usage_log "
                        "WHERE tool_id = ?1 AND model IS NOT NULL AND model != '' "
                        "GROUP BY model ORDER BY SUM(total_tokens) DESC");
    bind_text(q, 1, tool_id);
    std::vector<ModelCostRow> out;
    while (q.executeStep()) {
      auto model = column_text(q, 0);
      if (!model) return Err(model.error());
      auto in = column_i64(q, 1);
      if (!in) return Err(in.error());
      auto o = column_i64(q, 2);
      if (!o) return Err(o.error());
      out.push_back({std::move(*model), *in, *o});
    }
    return out;
  });
}

std::vector<ToolUsageStats> get_usage_stats(Database& db) {
  std::vector<ToolUsageStats> out;
  for (const auto& id : usage_tool_ids()) {
    auto sums = query_tool_usage_totals(db, id);
    // A failed lookup becomes zeros, so the tool keeps its entry in the list.
    UsageSums s = sums ? *sums : UsageSums{};
    ToolUsageStats t;
    t.tool_id = id;
    t.tool_name = id;
    // Depends on the stored total alone: sums of input 10, output 5 and total 0 give false, yet
    // both counts are still reported.
    t.supported = s.total > 0;
    t.total_input_tokens = non_negative(s.input);
    t.total_output_tokens = non_negative(s.output);
    out.push_back(std::move(t));
  }
  return out;
}

UsageTotals get_total_usage(Database& db) {
  UsageTotals totals;
  for (const auto& id : usage_tool_ids()) {
    auto sums = query_tool_usage_totals(db, id);
    // Skips the tool's input and output too, not just its place in tool_count: input 10, output 5
    // and total 0 add nothing here.
    if (!sums || sums->total <= 0) continue;
    totals.total_input_tokens += non_negative(sums->input);
    totals.total_output_tokens += non_negative(sums->output);
    ++totals.tool_count;
  }
  return totals;
}

std::vector<ModelTokenUsage> get_cost_breakdown(Database& db) {
  std::vector<ModelTokenUsage> out;
  for (const auto& id : usage_tool_ids()) {
    auto rows = query_model_costs(db, id);
    // A failed tool leaves no entries. The result stays grouped by tool in catalogue order, with
    // the largest total first only within each tool.
    if (!rows) continue;
    for (auto& r : *rows) {
      out.push_back({id, std::move(r.model), non_negative(r.input), non_negative(r.output)});
    }
  }
  return out;
}

Result<std::vector<UsageAlert>> get_usage_alerts(Database& db) {
  return db.with_lock([](SQLite::Database& c) -> Result<std::vector<UsageAlert>> {
    SQLite::Statement q(c,
                        "SELECT tool_id, threshold_percent, monthly_limit_tokens, enabled, "
                        "created_at, updated_at FROM usage_alerts ORDER BY tool_id");
    std::vector<UsageAlert> out;
    while (q.executeStep()) {
      auto a = usage_alert_from_row(q);
      if (!a) return Err(a.error());
      out.push_back(std::move(*a));
    }
    return out;
  });
}

Status save_usage_alert(Database& db, const std::string& tool_id, int32_t threshold_percent,
                        int64_t monthly_limit_tokens, bool enabled) {
  return db.with_lock([&](SQLite::Database& c) {
    // ON CONFLICT needs a unique index or primary key on tool_id. The numbered parameters are
    // reused in the update, so four binds serve both branches.
    SQLite::Statement q(c,
                        "INSERT INTO usage_alerts (tool_id, threshold_percent, "
                        "monthly_limit_tokens, enabled) VALUES (?1,?2,?3,?4) ON CONFLICT(tool_id) "
                        "DO UPDATE SET threshold_percent=?2, monthly_limit_tokens=?3, enabled=?4, "
                        "updated_at=datetime('now')");
    bind_text(q, 1, tool_id);
    q.bind(2, threshold_percent);
    q.bind(3, monthly_limit_tokens);
    bind_flag(q, 4, enabled);
    q.exec();
  });
}

Status delete_usage_alert(Database& db, const std::string& tool_id) {
  return db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(c, "DELETE FROM usage_alerts WHERE tool_id=?1");
    bind_text(q, 1, tool_id);
    q.exec();
  });
}

}  // namespace tarnwick
