/*
 * Supplies the market code with service addresses, query encoding and slug checks. An address
 * comes from the settings when a database is given and is otherwise the built-in default.
 */
#include "skills/market_common.h"

#include "common/utf8.h"
#include "db/service_settings.h"
#include "skills/skills_folder.h"

namespace tarnwick {

std::string web_base_url(Database* db) {
  if (!db) return std::string(kWebBaseUrlDefault);
  return service_base_url(*db, kWebBaseUrlKey, kWebBaseUrlDefault);
}

std::string skills_search_base_url(Database* db) {
  if (!db) return std::string(kSkillsSearchBaseUrlDefault);
  return service_base_url(*db, kSkillsSearchBaseUrlKey, kSkillsSearchBaseUrlDefault);
}

Status market_service_configured(std::string_view base, std::string_view key) {
  if (is_placeholder_service_url(base)) return Err(service_unconfigured_text("技能市场", key));
  return {};
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The unsigned type matters: a negative char would give a negative index into kHex.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high four bits come first: a space, 0x20, gives digits 2 and 0, hence "%20".
      // Multi-byte UTF-8 characters are encoded byte by byte.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string download_url_for_slug(std::string_view search_base, std::string_view slug) {
  return std::string(search_base) + std::string(kDownloadPath) + "?slug=" + percent_encode(slug);
}

bool is_market_slug(std::string_view slug) {
  if (!check_slug(slug) || slug.front() == '-') return false;
  // A colon could read as a drive or a URL scheme to the tools it is handed to.
  if (slug.find(':') != std::string_view::npos) return false;
  // Names such as "." and ".." would mean a folder other than a skill's own.
  return slug.find_first_not_of('.') != std::string_view::npos;
}

std::string invalid_slug_text(std::string_view slug) {
  // A refused slug may hold broken UTF-8, so it is repaired before it enters the message.
  return "无效的技能 slug: '" + utf8_lossy(slug) + "'";
}

}  // namespace tarnwick
