#include "gateway/upstream_internal.h"

namespace tarnwick::upstream {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

HeaderList group_by_name(HeaderList lines) {
  HeaderList out;
  out.reserve(lines.size());
  std::vector<bool> taken(lines.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (taken[i]) continue;
    for (size_t j = i; j < lines.size(); ++j) {
      if (!taken[j] && iequals(lines[j].first, lines[i].first)) {
        taken[j] = true;
        out.push_back(std::move(lines[j]));
      }
    }
  }
  return out;
}

bool has_header(const HeaderList& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (iequals(k, name)) return true;
  return false;
}

}  // namespace tarnwick::upstream
