#pragma once
// JSON conventions: `json` (members sorted by key bytes) for objects built key by
// key and for the tools' own files; `ojson` (insertion order) for records, whose
// fields keep their declared order on the wire.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnwick {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Never throws on invalid UTF-8 in outside text: bad bytes become U+FFFD.
template <class J>
std::string dump_json(const J& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// A list of records as a JSON array, in list order; each record goes through
// the `to_json` overload of its own module.
template <class T>
ojson to_json_array(const std::vector<T>& rows) {
  ojson out = ojson::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

}  // namespace tarnwick
