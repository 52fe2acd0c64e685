/*
 * Connects the page's usage commands to the usage tables: the figures are read only, while alerts
 * can be listed, saved and deleted by tool. register_store_commands adds rows with the same seven
 * names and handlers, so both sets have to be kept in mind when one changes.
 */
#include "db/usage.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_usage_commands(CommandTable& t) {
  t.add({"get_usage_stats", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return to_json_array(get_usage_stats(a.db()));
         }});
  t.add({"get_daily_usage",
         Mode::Sync,
         {db(), text("toolId"), opt(u64("days"))},
         [](const Args& a) -> Reply {
           // A missing days stays an empty optional, so the span used then is chosen in
           // get_daily_usage.
           return get_daily_usage(a.db(), a.text("toolId"), a.opt_u64("days"));
         }});
  t.add({"get_total_usage", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return to_json(get_total_usage(a.db()));
         }});
  t.add({"get_cost_breakdown", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return to_json_array(get_cost_breakdown(a.db()));
         }});
  t.add({"get_usage_alerts", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           // Alerts come as a result that can fail, so this read has an error branch where the
           // figures above have none.
           auto v = get_usage_alerts(a.db());
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"save_usage_alert",
         Mode::Sync,
         {text("toolId"), i32("thresholdPercent"), i64("monthlyLimitTokens"), boolean("enabled"),
          db()},
         [](const Args& a) -> Reply {
           return reply_of(save_usage_alert(a.db(), a.text("toolId"), a.i32("thresholdPercent"),
                                            a.i64("monthlyLimitTokens"), a.boolean("enabled")));
         }});
  t.add({"delete_usage_alert", Mode::Sync, {text("toolId"), db()}, [](const Args& a) -> Reply {
           return reply_of(delete_usage_alert(a.db(), a.text("toolId")));
         }});
}

}  // namespace tarnwick
