/*
 * Checks a package text by splitting it into scope, name and selector and holding each against a
 * list of allowed characters. As ":" is in none of the lists and "/" may only end a scope, URLs,
 * "user/repo" and "pkg@npm:other" all fail.
 */
#include "tools/npm_name.h"

namespace tarnwick {

namespace {

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool valid_part(std::string_view s) {
  if (s.empty()) return false;
  if (s.front() == '.' || s.front() == '_' || s.front() == '-') return false;
  for (char c : s)
    if (!is_alnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  return s != "." && s != ".." && s != "node_modules";
}

bool valid_selector(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.size() > 256) return false;
  for (char c : s) {
    if (is_alnum(c)) continue;
    switch (c) {
      case ' ':
      case '.':
      case '-':
      case '+':
      case '_':
      case '~':
      case '^':
      case '<':
      case '>':
      case '=':
      case '*':
      case '|':
        continue;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

bool is_valid_npm_spec(std::string_view spec) {
  std::string_view name = spec;
  std::string_view selector;
  bool has_selector = false;
  size_t name_start = 0;
  if (!spec.empty() && spec.front() == '@') {
    const size_t slash = spec.find('/');
    if (slash == std::string_view::npos) return false;
    if (!valid_part(spec.substr(1, slash - 1))) return false;
    name_start = slash + 1;
  }
  const size_t at = spec.find('@', name_start);
  if (at != std::string_view::npos) {
    name = spec.substr(0, at);
    selector = spec.substr(at + 1);
    has_selector = true;
  }
  if (name.size() > 214) return false;
  if (!valid_part(name.substr(name_start))) return false;
  // "pkg" passes without a selector, but "pkg@" fails because a selector that is present must not
  // be empty.
  return !has_selector || valid_selector(selector);
}

}  // namespace tarnwick
