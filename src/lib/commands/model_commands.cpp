/*
 * Registers the commands that ask providers for their models and the one that summarizes a memory
 * file. They are all asynchronous and use the store. The model commands differ in where the key
 * comes from and in what they answer: full model objects, bare ids, or one entry per element of
 * the all-providers result.
 */
#include "lib/commands/commands.h"
#include "provider_api/memory_summary.h"
#include "provider_api/models.h"

namespace tarnwick {

namespace {

// Shared by the commands that answer with model objects. An error passes through as it is, and an
// empty list gives an empty array.
Reply model_list(const Result<std::vector<ModelInfo>>& r) {
  if (!r) return Err(r.error());
  ojson out = ojson::array();
  for (const auto& m : *r) out.push_back(to_json(m));
  return out;
}

}  // namespace

void register_model_commands(CommandTable& t) {
  t.add({"fetch_provider_models",
         Mode::Async,
         {text("providerId"), db()},
         [](const Args& a) -> Reply {
           // No key is sent by the page here, only the provider id and the store.
           return model_list(fetch_provider_models(a.db(), a.text("providerId")));
         }});
  t.add({"fetch_provider_models_with_key",
         Mode::Async,
         {text("providerId"), text("apiKey"), db()},
         [](const Args& a) -> Reply {
           auto r = fetch_provider_models_with_key(a.db(), a.text("providerId"), a.text("apiKey"));
           if (!r) return Err(r.error());
           ojson out = ojson::array();
           // The elements go in as they are, so the page gets an array of plain values rather than
           // the objects model_list builds.
           for (const auto& id : *r) out.push_back(id);
           return out;
         }});
  t.add({"fetch_provider_models_detailed",
         Mode::Async,
         {text("providerId"), text("apiKey"), db()},
         [](const Args& a) -> Reply {
           return model_list(
               fetch_provider_models_detailed(a.db(), a.text("providerId"), a.text("apiKey")));
         }});
  t.add({"fetch_all_provider_models", Mode::Async, {db()}, [](const Args& a) -> Reply {
           auto r = fetch_all_provider_models(a.db());
           if (!r) return Err(r.error());
           ojson out = ojson::array();
           for (const auto& p : *r) out.push_back(to_json(p));
           return out;
         }});
  t.add({"summarize_memory_file",
         Mode::Async,
         {text("fileContent"), text("toolId"), db()},
         [](const Args& a) -> Reply {
           return reply_of(summarize_memory_file(a.db(), a.text("fileContent"), a.text("toolId")));
         }});
}

}  // namespace tarnwick
