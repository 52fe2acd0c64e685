#pragma once
// The maker's current announcement. The backend passes it on as published and
// never fails: whatever goes wrong, the front end gets the empty announcement.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

struct Announcement {
  bool enabled = false;
  int64_t id = 0;
  std::string title;
  std::string content;
  std::string link;
  std::string external_link;
  std::string level = "info";
  std::string category;
  std::string start_date;
  std::string end_date;
  std::string updated_at;
};

// What every failure answers: like a record read with no members, but with an
// empty level.
Announcement empty_announcement();

// Members in their fixed order.
ojson announcement_json(const Announcement& a);

// One JSON object (or array in member order) and nothing else. Unknown members
// are skipped; a repeated member, null, or a value of another type is refused.
Result<Announcement> parse_announcement(std::string_view body);

// An announcement is a banner and a short dialog; a body past this is not
// one, and is not read.
inline constexpr size_t kAnnouncementMaxBytes = 1u << 20;

// GET <base_url>/wp-json/qelm/v1/announcements/current with the product's
// User-Agent; the empty announcement on any failure, a status outside 2xx
// and a body past kAnnouncementMaxBytes included.
Announcement fetch_current_announcement(
    const std::string& base_url, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace tarnwick
