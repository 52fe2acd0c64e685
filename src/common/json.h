#pragma once
// JSON conventions: `json` (members sorted by key bytes) for objects built key by
// key and for the tools' own files; `ojson` (insertion order) for records, whose
// fields keep their declared order on the wire.
#include <nlohmann/json.hpp>
#include <string>

namespace tarnwick {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Never throws on invalid UTF-8 in outside text: bad bytes become U+FFFD.
template <class J>
std::string dump_json(const J& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace tarnwick
