/*
 * Checks a package spec by cutting it into scope, name and selector, then testing each piece
 * against a list of allowed characters. Scope and name share valid_part, while the selector has
 * its own wider set. A character outside those sets, such as ":" or a second "/", fails the whole
 * spec.
 */
#include "common/npm_name.h"

#include "common/ascii.h"

namespace tarnwick {

namespace {

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_alnum(char c) { return lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }

// npm takes a spec of this form for a file on disk, wherever it stands.
bool names_an_archive(std::string_view s) {
  // Lower-casing first makes "1.TGZ" count as an archive too.
  const std::string lower = ascii_lower(s);
  for (std::string_view ext : {".tgz", ".tar", ".tar.gz"})
    if (lower.ends_with(ext)) return true;
  return false;
}

bool valid_part(std::string_view s) {
  if (s.empty() || !lower_or_digit(s.front())) return false;
  for (char c : s)
    if (!lower_or_digit(c) && c != '-' && c != '.' && c != '_') return false;
  return s != "node_modules" && s != "favicon.ico";
}

bool valid_selector(std::string_view s) {
  if (s.empty() || s.size() > 256) return false;
  // "-x" would read as an option, ".", ".." and "./x" as a folder.
  if (s.front() == '-' || s.front() == '.' || names_an_archive(s)) return false;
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
  // The search starts past the scope, so its leading "@" is not taken for the separator: "@a/b@1"
  // has name_start 3 and at 4, giving name "@a/b" and selector "1".
  const size_t at = spec.find('@', name_start);
  if (at != std::string_view::npos) {
    name = spec.substr(0, at);
    selector = spec.substr(at + 1);
    has_selector = true;
  }
  if (name.size() > 214) return false;
  if (!valid_part(name.substr(name_start)) || names_an_archive(name)) return false;
  // "a@" has a selector that is empty, which valid_selector refuses; plain "a" has none and
  // passes.
  return !has_selector || valid_selector(selector);
}

}  // namespace tarnwick
