#pragma once
// The provider catalogue. None of these touches a tool's own files: a changed key
// or base URL reaches a tool only when the tool is switched to the provider again
// (tools.h).
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/records.h"

namespace tarnwick {

class Database;

// Every row, enabled or not, by sort_order ascending (ties in SQLite's order). One
// unreadable row fails the whole listing.
Result<std::vector<Provider>> get_providers(Database& db);

// None when no row has exactly this id; an unreadable row is an error.
Result<std::optional<Provider>> get_provider(Database& db, const std::string& id);

// Adds or replaces the row as a whole: a replaced provider loses its key,
// sign-up page, prices, sort order, enabled flag and creation time. Rows of
// other tables that name the id keep naming it.
Status add_provider(Database& db, const std::string& id, const std::string& name,
                    const std::string& base_url, const std::string& icon,
                    const std::string& category);

// Deletes the provider and its per-tool model rows together: while a tool still
// has it as its active provider both stay and the answer is SQLite's
// "FOREIGN KEY constraint failed". An unknown id deletes nothing and succeeds.
Status delete_provider(Database& db, const std::string& id);

// Stores the key unchanged (an empty key stays empty). Unknown ids succeed.
Status set_provider_api_key(Database& db, const std::string& provider_id,
                            const std::string& api_key);

// Changes the address alone: the row keeps its place in the list, its flags,
// sign-up page, creation time, key and prices, so the provider chosen at the
// next start stays the one it was. Unknown ids succeed.
Status set_provider_base_url(Database& db, const std::string& provider_id,
                             const std::string& base_url);

// An absent price stores NULL. Unknown ids succeed.
Status set_provider_pricing(Database& db, const std::string& provider_id,
                            std::optional<double> input_price, std::optional<double> output_price);

// Sets {"default": model} on every tool row that already has this provider; when
// there is none, gives every tool a row with it (active 0). Traces each step to
// the debug log. When that insert fails (an unknown provider) its error is the
// answer.
Status set_provider_model(Database& db, const std::string& provider_id,
                          const std::string& model_name);

// The "default" member of the first mapping row of the provider; every failure,
// a poisoned store included, reads as none.
std::optional<std::string> get_provider_default_model(Database& db, const std::string& provider_id);

}  // namespace tarnwick
