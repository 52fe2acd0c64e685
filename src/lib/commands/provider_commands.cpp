/*
 * Registers the commands that read, add, delete and adjust stored providers. Each is a thin
 * synchronous step from the call's arguments to one store function, so checks on the values belong
 * there and not here. Lists are answered as arrays, and a missing provider or default model as
 * null.
 */
#include "db/providers.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_provider_commands(CommandTable& t) {
  t.add({"get_providers", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           auto v = get_providers(a.db());
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_provider", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           auto v = get_provider(a.db(), a.text("id"));
           if (!v) return Err(v.error());
           // An unknown id is answered with null, since the lookup itself succeeded; only a store
           // failure becomes an error.
           return v->has_value() ? to_json(**v) : ojson(nullptr);
         }});
  t.add({"add_provider",
         Mode::Sync,
         {text("id"), text("name"), text("baseUrl"), text("icon"), text("category"), db()},
         [](const Args& a) -> Reply {
           // The id comes from the page and isn't generated here. The API key, pricing and model
           // aren't part of adding; they have their own commands below.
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
           return reply_of(set_provider_base_url(a.db(), a.text("providerId"), a.text("baseUrl")));
         }});
  t.add({"set_provider_pricing",
         Mode::Sync,
         {text("providerId"), opt(f64("inputPrice")), opt(f64("outputPrice")), db()},
         [](const Args& a) -> Reply {
           // Either price may be left out and is then passed as an empty optional. That differs
           // from 0: sending only an input price of 0 passes 0 and an empty output price.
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
           // Whatever the reason for an empty result, the page sees null, because this command
           // sends no error text.
           return m ? ojson(*m) : ojson(nullptr);
         }});
}

}  // namespace tarnwick
