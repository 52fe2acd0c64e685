/*
 * Reads service addresses and upload or feedback settings from the store on each call, with no
 * cache, and sorts keys by fixed lists.
 */
#include "db/service_settings.h"

#include <array>

#include "db/settings.h"

namespace tarnwick {

std::string setting_or_empty(Database& db, std::string_view key) {
  auto v = get_setting(db, std::string(key));
  // The first test is a failed read, the second a missing row; **v needs both to have passed.
  if (!v || !v->has_value()) return {};
  return **v;
}

std::string service_base_url(Database& db, std::string_view key, std::string_view fallback) {
  std::string v = setting_or_empty(db, key);
  while (!v.empty() && v.back() == '/') v.pop_back();
  // Tested after the trimming, so a stored "///" also ends as the fallback, which itself is not
  // trimmed.
  if (v.empty()) return std::string(fallback);
  return v;
}

bool is_secret_setting(std::string_view key) {
  static constexpr std::array<std::string_view, 4> kSecrets = {
      "skills_upload_password", "skills_upload_user", "feedback_user", "feedback_password"};
  for (auto s : kSecrets)
    if (s == key) return true;
  return false;
}

bool is_guarded_setting(std::string_view key) {
  static constexpr std::array<std::string_view, 7> kGuarded = {
      "web_base_url",        "skills_search_base_url", "code_search_base_url", "update_public_key",
      "update_download_dir", "feedback_user",          "feedback_password"};
  for (auto g : kGuarded)
    if (g == key) return true;
  // The prefix also covers the port and the remote path, without an entry for each.
  return key.starts_with("skills_upload_");
}

}  // namespace tarnwick
