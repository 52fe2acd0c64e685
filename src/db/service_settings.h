#pragma once
// Addresses of outside services and the credentials that go with them live in
// the settings table, read at call time, so a user (or a test) can point them
// elsewhere with set_setting. The defaults are placeholder hosts: nothing real
// is contacted until the user sets a value.
#include <string>
#include <string_view>

namespace tarnwick {

class Database;

inline constexpr std::string_view kWebBaseUrlKey = "web_base_url";
inline constexpr std::string_view kWebBaseUrlDefault = "https://www.tarnwick.example";
inline constexpr std::string_view kSkillsSearchBaseUrlKey = "skills_search_base_url";
inline constexpr std::string_view kSkillsSearchBaseUrlDefault = "https://skills.tarnwick.example";
inline constexpr std::string_view kCodeSearchBaseUrlKey = "code_search_base_url";
inline constexpr std::string_view kCodeSearchBaseUrlDefault = "https://code.tarnwick.example";

// The stored value with every trailing "/" dropped; the default when the key has
// no row, the stored value is empty, or the store cannot be read.
std::string service_base_url(Database& db, std::string_view key, std::string_view fallback);

// The stored text, or "" when absent or unreadable.
std::string setting_or_empty(Database& db, std::string_view key);

// Credentials kept in settings: the generic get_setting never answers them.
bool is_secret_setting(std::string_view key);

}  // namespace tarnwick
