#pragma once
// What the maker publishes as the newest version, read from its product page.
// Nothing here compares versions: the front end does that against its own.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnwick {

struct LatestVersion {
  std::string version;       // "" when the page names none
  std::string download_url;  // "" when the page has no link and no version
};

// The page text as UTF-8: decoded by the charset of `content_type` (UTF-8 when it
// names none or one we do not know), a byte-order mark winning over the label,
// malformed input replaced with U+FFFD.
std::string decode_page_text(std::string_view body, std::optional<std::string_view> content_type);

// The version and the installer link found in `page`; `base_url` has no trailing "/".
LatestVersion pick_latest_version(std::string_view page, std::string_view base_url);

// GET <base_url>/tarnwick-cn/ and pick from whatever body comes back, error pages
// included. A transport failure is the HTTP client's own text.
Result<LatestVersion> check_latest_version(const std::string& base_url);

}  // namespace tarnwick
