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

// The member `key` of `j`, or null when `j` is no object or lacks it. Replies
// and imported files may have any shape: at() would throw and operator[] would
// add the member, so every reader of outside JSON looks members up here.
inline const json* json_member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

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
