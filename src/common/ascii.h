#pragma once
// Protocol words (header names, schemes, charset labels, tokens) fold and trim
// by ASCII rules alone. std::tolower follows the process locale, which the
// desktop shell takes from the user's environment, so with it a byte above
// 0x7f could fold one way on one machine and another way on the next.
#include <string>
#include <string_view>

namespace tarnwick {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// A header field value may hold visible bytes, blanks, tabs and any byte from
// 0x80 on; CR, LF, NUL and the other controls could split or smuggle a header,
// so a value that holds one is refused before any header text carries it.
constexpr bool is_field_value(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Optional white space around a field value: blanks and tabs only (RFC 9110).
constexpr std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A head line as the transport hands it over, line end included: the line end
// goes with the white space at the end.
constexpr std::string_view trim_head_line(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace tarnwick
