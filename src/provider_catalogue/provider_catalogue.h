#pragma once
// The providers the program knows by id, compiled in: one row per provider with
// a cell for each fact some part of the program keeps about it (the store's
// presets and the rows two schema versions insert, the model a switch falls
// back on, the ids a replacing import keeps, and what the page shows: badge,
// colour, key page, key form). Where two parts treat a provider differently on
// purpose, the difference is a cell of its own, so that no part keeps a second
// list. Nothing here is read from a file, the store or the network, and the
// module depends on no other, so that every other module may read it.
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// How a provider's row comes into the store.
enum class ProviderStoring {
  Preset,     // written by the seeds at every start, in the catalogue's order
  Migration,  // written once by a schema version, never by the seeds
  None,       // never stored by the program: known to the import or the page only
};

// Each member has its own initialiser, so a row names only the cells it fills.
struct ProviderRow {
  std::string id{};
  ProviderStoring storing = ProviderStoring::None;

  // The stored row: name, base URL, icon, category, sort order and the
  // api_key_signup_url column ("" for `ollama`, never NULL).
  std::string name{};
  std::string base_url{};
  std::string icon{};
  std::string category{};
  int sort_order = 0;
  std::string signup_url{};

  // The model a switch records when nothing was chosen before; empty for
  // kFallbackSwitchModel.
  std::string switch_model{};
  // Left in place when an import replaces the providers.
  bool kept_by_import = false;

  // The page's cells.
  // The badge shows the name's initial on `color` rather than the row's icon.
  bool brand_badge = false;
  std::string color{};  // badge and card band; empty: derived from the id
  // Quick configuration offers "申请 API Key →": to the row's own
  // api_key_signup_url when that is an http(s) URL, else to `key_page`.
  bool key_link = false;
  std::string key_page{};
  std::string key_form{};  // the key hint's customary form; empty: "请查看官方文档"
};

// What a switch records for a provider without a model of its own in the table.
inline constexpr const char* kFallbackSwitchModel = "gpt-3.5-turbo";

// Every row: the presets in their seeding order, with the rows the store never
// seeds among them.
const std::vector<ProviderRow>& provider_rows();
// Byte-exact lookup: no trimming, no case folding.
const ProviderRow* find_provider_row(std::string_view provider_id);

// The presets in seeding order.
const std::vector<const ProviderRow*>& preset_provider_rows();
// The maker's relay (seeded, and written by schema version 11 as well) and the
// second Volcengine row (schema version 14 alone).
const ProviderRow& relay_provider();
const ProviderRow& volcengine_provider();

// The model a switch falls back on: the row's cell, else kFallbackSwitchModel
// (for ids outside the catalogue too).
std::string switch_model_for(std::string_view provider_id);
// The ids a replacing import keeps, in the catalogue's order.
const std::vector<std::string>& import_kept_provider_ids();

}  // namespace tarnwick
