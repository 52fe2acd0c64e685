/*
 * Ties the page's store commands to the database functions: each row holds a name, the arguments
 * to decode and a handler that turns the outcome into JSON or an error. Plain operations go
 * through reply_of; lists are tested for an error and then sent as an array; single lookups answer
 * null when nothing is found. The database is injected through db() in the rows here except
 * clear_all_cache, which fetches it from the application. Settings take a path of their own: a
 * secret key reads as null, and a guarded key is not written until the user has agreed.
 */
#include "db/chat.h"
#include "db/detection_cache.h"
#include "db/mcp.h"
#include "db/providers.h"
#include "db/service_settings.h"
#include "db/settings.h"
#include "db/skill_log.h"
#include "db/tools.h"
#include "db/usage.h"
#include "lib/commands/commands.h"
#include "lib/commands/setting_question.h"

namespace tarnwick {

namespace {

// Provider catalogue and tool rows.
void register_provider_and_tool_rows(CommandTable& t) {
  t.add({"get_providers", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           // The result is tested before *v is read, because a failed result holds no list. The
           // list rows below that keep their result in v follow the same order.
           auto v = get_providers(a.db());
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_provider", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           auto v = get_provider(a.db(), a.text("id"));
           if (!v) return Err(v.error());
           // Two layers are opened here: the result says whether the query worked, the optional
           // inside it whether a row was found. An unknown id is therefore no error but a null,
           // which the page has to expect.
           return v->has_value() ? to_json(**v) : ojson(nullptr);
         }});
  t.add({"add_provider",
         Mode::Sync,
         {text("id"), text("name"), text("baseUrl"), text("icon"), text("category"), db()},
         [](const Args& a) -> Reply {
           // The texts go in by position and share one type, so two of them swapped would still
           // compile. The order has to follow add_provider, not the argument list above, which
           // only names what the page sends.
           return reply_of(add_provider(a.db(), a.text("id"), a.text("name"), a.text("baseUrl"),
                                        a.text("icon"), a.text("category")));
         }});
  t.add({"delete_provider", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           return reply_of(delete_provider(a.db(), a.text("id")));
         }});
  t.add({"set_provider_api_key",
         Mode::Sync,
         {text("providerId"), text("apiKey"), db()},
         [](const Args& a) -> Reply {
           return reply_of(set_provider_api_key(a.db(), a.text("providerId"), a.text("apiKey")));
         }});
  t.add({"set_provider_base_url",
         Mode::Sync,
         {text("providerId"), text("baseUrl"), db()},
         [](const Args& a) -> Reply {
           // Only the error of this call reaches the page; a success is answered with a plain
           // null.
           auto st = set_provider_base_url(a.db(), a.text("providerId"), a.text("baseUrl"));
           if (!st) return Err(st.error());
           return ojson(nullptr);
         }});
  t.add({"set_provider_pricing",
         Mode::Sync,
         {text("providerId"), opt(f64("inputPrice")), opt(f64("outputPrice")), db()},
         [](const Args& a) -> Reply {
           // Either price may be left out. It then arrives as an empty optional, which
           // set_provider_pricing can tell from a price of 0.
           return reply_of(set_provider_pricing(a.db(), a.text("providerId"),
                                                a.opt_f64("inputPrice"), a.opt_f64("outputPrice")));
         }});
  t.add({"set_provider_model",
         Mode::Sync,
         {text("providerId"), text("modelName"), db()},
         [](const Args& a) -> Reply {
           return reply_of(set_provider_model(a.db(), a.text("providerId"), a.text("modelName")));
         }});
  t.add({"get_provider_default_model",
         Mode::Sync,
         {text("providerId"), db()},
         [](const Args& a) -> Reply {
           auto m = get_provider_default_model(a.db(), a.text("providerId"));
           // There is no error branch: whenever m is empty the page gets null, so null here means
           // that no default model could be given.
           return m ? ojson(*m) : ojson(nullptr);
         }});
  t.add({"get_cli_tools", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           auto v = get_cli_tools(a.db());
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_active_provider_for_tool",
         Mode::Sync,
         {text("toolId"), db()},
         [](const Args& a) -> Reply {
           auto v = get_active_provider_for_tool(a.db(), a.text("toolId"));
           if (!v) return Err(v.error());
           // The bare value is sent, not an object as in get_provider. A query that worked but
           // found no active provider answers null.
           return v->has_value() ? ojson(**v) : ojson(nullptr);
         }});
}

// Usage figures and alerts, detection cache, chat, MCP records and
// the skill invoke log.
void register_usage_and_cache_rows(CommandTable& t) {
  t.add({"get_usage_stats", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           // The list goes straight to to_json_array with no error test, so this handler has no
           // branch that answers an error. The total and the cost breakdown below are built the
           // same way.
           return to_json_array(get_usage_stats(a.db()));
         }});
  t.add({"get_daily_usage",
         Mode::Sync,
         {db(), text("toolId"), opt(u64("days"))},
         [](const Args& a) -> Reply {
           // No default is filled in for a missing days: get_daily_usage receives the empty
           // optional and decides. What it returns is already the reply, so nothing wraps it.
           return get_daily_usage(a.db(), a.text("toolId"), a.opt_u64("days"));
         }});
  t.add({"get_total_usage", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return to_json(get_total_usage(a.db()));
         }});
  t.add({"get_cost_breakdown", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return to_json_array(get_cost_breakdown(a.db()));
         }});
  t.add({"get_usage_alerts", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           auto v = get_usage_alerts(a.db());
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"save_usage_alert",
         Mode::Sync,
         {text("toolId"), i32("thresholdPercent"), i64("monthlyLimitTokens"), boolean("enabled"),
          db()},
         [](const Args& a) -> Reply {
           // The token limit needs 64 bits: a limit of 3,000,000,000 is above 2,147,483,647, the
           // largest value the 32-bit percentage argument could hold.
           return reply_of(save_usage_alert(a.db(), a.text("toolId"), a.i32("thresholdPercent"),
                                            a.i64("monthlyLimitTokens"), a.boolean("enabled")));
         }});
  t.add({"delete_usage_alert", Mode::Sync, {text("toolId"), db()}, [](const Args& a) -> Reply {
           // An alert is addressed by its tool alone; it has no id of its own in these commands.
           return reply_of(delete_usage_alert(a.db(), a.text("toolId")));
         }});

  t.add({"has_detected_before", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return ojson(has_detected_before(a.db()));
         }});
  t.add({"save_detection_cache",
         Mode::Sync,
         {text_bool_list("results"), db()},
         [](const Args& a) -> Reply {
           return reply_of(save_detection_cache(a.db(), a.text_bool_list("results")));
         }});
  t.add({"load_detection_cache", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           auto v = load_detection_cache(a.db());
           if (!v) return Err(v.error());
           // Made an array explicitly because a default ojson is null: an empty cache must answer
           // [] and not null. With one tool found and one not, the loop gives
           // [["a",true],["b",false]], a list of pairs and not an object keyed by id.
           ojson out = ojson::array();
           for (const auto& [id, installed] : *v) out.push_back(ojson::array({id, installed}));
           return out;
         }});
  t.add({"clear_detection_cache", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return reply_of(clear_detection_cache(a.db()));
         }});
  // The handler reaches the store through the application's shared state rather
  // than an injected [db].
  t.add({"clear_all_cache", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           Database* store = a.app().database();
           // The pointer is null as long as no store is open, so it is tested before it is
           // dereferenced. Rows that list db() in their arguments have no such test in their
           // handlers.
           if (!store) return Err("the store is not open yet");
           // The same operation as clear_detection_cache above; the handler clears no other cache.
           return reply_of(clear_detection_cache(*store));
         }});
}

// Chat sessions are looked up by tool, messages by session. A new conversation thus starts with
// create_chat_session, and the calls for messages, renaming and deleting then name that session.
void register_chat_rows(CommandTable& t) {
  t.add({"get_chat_sessions", Mode::Sync, {text("toolId"), db()}, [](const Args& a) -> Reply {
           auto v = get_chat_sessions(a.db(), a.text("toolId"));
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_chat_messages", Mode::Sync, {text("sessionId"), db()}, [](const Args& a) -> Reply {
           auto v = get_chat_messages(a.db(), a.text("sessionId"));
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"create_chat_session", Mode::Sync, {text("toolId"), db()}, [](const Args& a) -> Reply {
           auto s = create_chat_session(a.db(), a.text("toolId"));
           if (!s) return Err(s.error());
           // The new session is sent back as an object, so the page learns of it from this reply
           // and need not load the list again.
           return to_json(*s);
         }});
  t.add({"rename_chat_session",
         Mode::Sync,
         {text("sessionId"), text("title"), db()},
         [](const Args& a) -> Reply {
           return reply_of(rename_chat_session(a.db(), a.text("sessionId"), a.text("title")));
         }});
  t.add({"delete_chat_session", Mode::Sync, {text("sessionId"), db()}, [](const Args& a) -> Reply {
           return reply_of(delete_chat_session(a.db(), a.text("sessionId")));
         }});
}

// Stored records of MCP servers and their links to tools. The handlers only pass values to the
// database functions; none of them starts a server or connects to one.
void register_mcp_record_rows(CommandTable& t) {
  t.add({"get_mcp_servers", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           auto v = get_mcp_servers(a.db());
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_mcp_server", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           auto v = get_mcp_server(a.db(), a.text("id"));
           if (!v) return Err(v.error());
           // As with get_provider, an id without a record answers null, while a failed query has
           // already left as an error.
           return v->has_value() ? to_json(**v) : ojson(nullptr);
         }});
  t.add({"add_mcp_server",
         Mode::Sync,
         {text("id"), text("name"), text("transport"), opt(text("command")), opt(text("args")),
          opt(text("url")), opt(text("env")), opt(text("headers")), db()},
         [](const Args& a) -> Reply {
           // In MCP a server run as a local process is described by command, args and env, a
           // remote one by url and headers, so one record need not fill all five. A field left out
           // is passed on as an empty optional, which differs from an empty text.
           return reply_of(add_mcp_server(
               a.db(), a.text("id"), a.text("name"), a.text("transport"), a.opt_text("command"),
               a.opt_text("args"), a.opt_text("url"), a.opt_text("env"), a.opt_text("headers")));
         }});
  t.add({"delete_mcp_server", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           return reply_of(delete_mcp_server(a.db(), a.text("id")));
         }});
  t.add(
      {"get_mcp_server_tools", Mode::Sync, {text("mcpServerId"), db()}, [](const Args& a) -> Reply {
         // Looks from a server to its tools; get_tool_mcp_servers below goes the other way, from a
         // tool to its servers.
         auto v = get_mcp_server_tools(a.db(), a.text("mcpServerId"));
         if (!v) return Err(v.error());
         return to_json_array(*v);
       }});
  t.add({"get_tool_mcp_servers", Mode::Sync, {text("toolId"), db()}, [](const Args& a) -> Reply {
           auto v = get_tool_mcp_servers(a.db(), a.text("toolId"));
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_mcp_topology", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return reply_of(get_mcp_topology(a.db()));
         }});
}

// Reading and thinning out the log of skill invocations. register_skill_commands adds rows with
// these same names and handlers, so a change to one set has to be weighed against the other.
void register_skill_log_rows(CommandTable& t) {
  t.add({"get_recent_skill_invokes",
         Mode::Sync,
         {db(), opt(u32("limit"))},
         [](const Args& a) -> Reply {
           // Only a missing limit becomes 50. A limit of 0 that the page sends is a value, so it
           // stays 0.
           auto v = query_recent_skill_invokes(a.db(), a.opt_u32("limit").value_or(50));
           if (!v) return Err(v.error());
           return skill_invokes_to_json(*v);
         }});
  t.add({"dedup_skill_invoke_log",
         Mode::Sync,
         {db(), opt(i64("windowSecs"))},
         [](const Args& a) -> Reply {
           // Unlike the limit above, a missing window gets no default here: dedup_skill_invoke_log
           // is handed the empty optional.
           return reply_of(dedup_skill_invoke_log(a.db(), a.opt_i64("windowSecs")));
         }});
  t.add({"dedup_skill_invoke_log_all", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return reply_of(dedup_skill_invoke_log_all(a.db()));
         }});
}

}  // namespace

// The way into this group: the helpers above have internal linkage and are called from here alone.
// The two settings rows are added directly.
void register_store_commands(CommandTable& t) {
  register_provider_and_tool_rows(t);
  register_usage_and_cache_rows(t);
  register_chat_rows(t);
  register_mcp_record_rows(t);
  register_skill_log_rows(t);
  t.add({"get_setting", Mode::Sync, {text("key"), db()}, [](const Args& a) -> Reply {
           // Credentials are stored here too; the page only ever writes them.
           if (is_secret_setting(a.text("key"))) return ojson(nullptr);
           // Reached only by keys that are not secret, so the secret test has to stay in front. A
           // setting that was never stored also answers null; the page cannot tell from a null
           // whether a key is secret or unset.
           auto v = get_setting(a.db(), a.text("key"));
           if (!v) return Err(v.error());
           return v->has_value() ? ojson(**v) : ojson(nullptr);
         }});
  // Asynchronous because a guarded key is answered once the user has
  // answered, on the UI thread; the call holds no thread meanwhile.
  t.add(
      {"set_setting", Mode::Async, {text("key"), text("value"), db()}, [](const Args& a) -> Reply {
         const std::string& key = a.text("key");
         // This test has to come before the write below: a guarded key that got past it would be
         // stored without the user being asked.
         if (is_guarded_setting(key)) {
           change_setting_when_allowed(a, key, a.text("value"));
           // The question has only been put, not answered, and the header leaves the real answer
           // to change_setting_when_allowed. This null therefore says nothing about whether the
           // value was stored.
           return ojson(nullptr);
         }
         // Other keys are written at once, within the call, and the page gets null or the error of
         // the write.
         auto st = set_setting(a.db(), key, a.text("value"));
         if (!st) return Err(st.error());
         return ojson(nullptr);
       }});
}

}  // namespace tarnwick
