// Bytes as the index service, the search service or the catalogue file hand
// them over, through the strict record readers. A record read back must write
// out and read again to the same record: a half-read index must never be
// uploaded back as if it were whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "skills/skill_records.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto index = read_skills_index_bytes(bytes)) {
    auto again = read_skills_index_text(skills_index_file_text(*index));
    check(static_cast<bool>(again) && *again == *index);
    auto compact = read_skills_index_bytes(to_compact_json(to_json(*index)));
    check(static_cast<bool>(compact) && *compact == *index);
  }
  if (auto search = read_search_response_bytes(bytes)) {
    auto again = read_search_response_bytes(to_compact_json(to_json(*search)));
    check(static_cast<bool>(again) && *again == *search);
  }
  if (is_valid_utf8(bytes)) (void)read_skills_file_text(bytes);

  json parsed = json::parse(bytes, nullptr, false);
  if (!parsed.is_discarded()) {
    if (auto info = skill_info_from_json(parsed)) {
      auto again = skill_info_from_json(json::parse(to_compact_json(to_json(*info))));
      check(static_cast<bool>(again) && *again == *info);
    }
  }
  return 0;
}
