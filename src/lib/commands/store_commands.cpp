#include "db/providers.h"
#include "db/settings.h"
#include "db/tools.h"
#include "lib/commands/commands.h"

namespace tarnwick {

namespace {

// Provider catalogue and tool rows.
void register_provider_and_tool_rows(CommandTable& t) {
  t.add({"get_providers", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           auto v = get_providers(a.db());
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_provider", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           auto v = get_provider(a.db(), a.text("id"));
           if (!v) return Err(v.error());
           return v->has_value() ? to_json(**v) : ojson(nullptr);
         }});
  t.add({"add_provider",
         Mode::Sync,
         {text("id"), text("name"), text("baseUrl"), text("icon"), text("category"), db()},
         [](const Args& a) -> Reply {
           auto st = add_provider(a.db(), a.text("id"), a.text("name"), a.text("baseUrl"),
                                  a.text("icon"), a.text("category"));
           if (!st) return Err(st.error());
           return ojson(nullptr);
         }});
  t.add({"delete_provider", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           auto st = delete_provider(a.db(), a.text("id"));
           if (!st) return Err(st.error());
           return ojson(nullptr);
         }});
  t.add({"set_provider_api_key",
         Mode::Sync,
         {text("providerId"), text("apiKey"), db()},
         [](const Args& a) -> Reply {
           auto st = set_provider_api_key(a.db(), a.text("providerId"), a.text("apiKey"));
           if (!st) return Err(st.error());
           return ojson(nullptr);
         }});
  t.add({"set_provider_pricing",
         Mode::Sync,
         {text("providerId"), opt(f64("inputPrice")), opt(f64("outputPrice")), db()},
         [](const Args& a) -> Reply {
           auto st = set_provider_pricing(a.db(), a.text("providerId"), a.opt_f64("inputPrice"),
                                          a.opt_f64("outputPrice"));
           if (!st) return Err(st.error());
           return ojson(nullptr);
         }});
  t.add({"set_provider_model",
         Mode::Sync,
         {text("providerId"), text("modelName"), db()},
         [](const Args& a) -> Reply {
           auto st = set_provider_model(a.db(), a.text("providerId"), a.text("modelName"));
           if (!st) return Err(st.error());
           return ojson(nullptr);
         }});
  t.add({"get_provider_default_model",
         Mode::Sync,
         {text("providerId"), db()},
         [](const Args& a) -> Reply {
           auto m = get_provider_default_model(a.db(), a.text("providerId"));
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
           return v->has_value() ? ojson(**v) : ojson(nullptr);
         }});
}

}  // namespace

void register_store_commands(CommandTable& t) {
  register_provider_and_tool_rows(t);
  t.add({"get_setting", Mode::Sync, {text("key"), db()}, [](const Args& a) -> Reply {
           auto v = get_setting(a.db(), a.text("key"));
           if (!v) return Err(v.error());
           return v->has_value() ? ojson(**v) : ojson(nullptr);
         }});
  t.add({"set_setting", Mode::Sync, {text("key"), text("value"), db()}, [](const Args& a) -> Reply {
           auto st = set_setting(a.db(), a.text("key"), a.text("value"));
           if (!st) return Err(st.error());
           return ojson(nullptr);
         }});
}

}  // namespace tarnwick
