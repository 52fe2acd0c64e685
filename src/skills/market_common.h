#pragma once
// Pieces every market operation shares: the services' addresses (settings,
// read at call time), the query encoding and the name checks that keep page
// input from becoming an option or a path.
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnwick {

class Database;

inline constexpr std::string_view kMarketUserAgent = "Tarnwick/1.0";
inline constexpr std::string_view kSearchPath = "/api/v1/search";
inline constexpr std::string_view kDownloadPath = "/api/v1/download";
inline constexpr std::string_view kSkillsIndexPath = "/wp-content/downloads/skills.json";
inline constexpr std::string_view kSkillRecordPath = "/wp-json/qelm/v1/skills/";

// Base addresses without a trailing "/"; the placeholder defaults when unset
// or when there is no store.
std::string web_base_url(Database* db);
std::string skills_search_base_url(Database* db);

// Nothing is sent to a service that still has its placeholder address: the
// refusal names the setting `key` that the user has to set.
Status market_service_configured(std::string_view base, std::string_view key);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex), so a space is
// %20 and the result is safe both as a query value and as a path segment.
std::string percent_encode(std::string_view text);

// "<search base>/api/v1/download?slug=<slug, encoded>".
std::string download_url_for_slug(std::string_view search_base, std::string_view slug);

// A name that can only ever mean one folder directly inside the skills folder
// and never an option of a program it is handed to: not empty, not made of
// dots only, no "/", "\", ":" or NUL, and no leading "-".
bool is_market_slug(std::string_view slug);
// The refusal of any other slug.
std::string invalid_slug_text(std::string_view slug);

}  // namespace tarnwick
