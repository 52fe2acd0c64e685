#include "skills/front_matter.h"

#include "common/utf8.h"

namespace tarnwick {

namespace {

std::string_view trim_blanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `digits` hex digits at v[at]; nullopt unless all are there.
std::optional<char32_t> hex_code(std::string_view v, size_t at, size_t digits) {
  if (at + digits > v.size()) return std::nullopt;
  char32_t code = 0;
  for (size_t k = 0; k < digits; ++k) {
    int d = hex_digit(v[at + k]);
    if (d < 0) return std::nullopt;
    code = code << 4 | static_cast<char32_t>(d);
  }
  return code;
}

// YAML's double-quoted scalar on one line; nullopt when it does not close or
// holds a broken escape.
std::optional<std::string> double_quoted(std::string_view v) {
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == v.size()) return std::nullopt;
    char e = v[i];
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits) {
      auto code = hex_code(v, i + 1, digits);
      if (!code) return std::nullopt;
      i += digits;
      // A character beyond the first plane may come as two escapes.
      if (*code >= 0xD800 && *code < 0xDC00 && v.substr(i + 1, 2) == "\\u") {
        auto low = hex_code(v, i + 3, 4);
        if (low && *low >= 0xDC00 && *low < 0xE000) {
          code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        }
      }
      out += u32_to_utf8(std::u32string(1, *code));  // a lone surrogate becomes U+FFFD
      continue;
    }
    static constexpr std::string_view plain = "0abtnvfre";
    static constexpr std::string_view meant = std::string_view("\0\a\b\t\n\v\f\r\x1b", 9);
    if (size_t k = plain.find(e); k != std::string_view::npos) {
      out += meant[k];
    } else if (e == 'N' || e == '_' || e == 'L' || e == 'P') {
      char32_t wide = e == 'N' ? 0x85 : e == '_' ? 0xA0 : e == 'L' ? 0x2028 : 0x2029;
      out += u32_to_utf8(std::u32string(1, wide));
    } else {
      out += e;  // \" \\ \/ and an escaped blank stand for themselves
    }
  }
  return std::nullopt;
}

// YAML's single-quoted scalar on one line: '' stands for '.
std::optional<std::string> single_quoted(std::string_view v) {
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i] != '\'') {
      out += v[i];
    } else if (i + 1 < v.size() && v[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else {
      return out;
    }
  }
  return std::nullopt;
}

std::optional<std::string> scalar(std::string_view v) {
  v = trim_blanks(v);
  std::optional<std::string> out;
  if (v.empty()) return std::nullopt;
  if (v[0] == '"') {
    out = double_quoted(v);
  } else if (v[0] == '\'') {
    out = single_quoted(v);
  } else if (v[0] == '|' || v[0] == '>' || v[0] == '#') {
    return std::nullopt;  // a block scalar, or only a comment
  } else {
    // A comment begins at a "#" after a blank.
    for (size_t i = 1; i < v.size(); ++i) {
      if (v[i] == '#' && (v[i - 1] == ' ' || v[i - 1] == '\t')) {
        v = trim_blanks(v.substr(0, i));
        break;
      }
    }
    out = std::string(v);
  }
  if (out && out->empty()) return std::nullopt;
  return out;
}

bool fence(std::string_view line, std::string_view mark) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t end = line.find_last_not_of(" \t");
  return end != std::string_view::npos && line.substr(0, end + 1) == mark;
}

}  // namespace

std::optional<FrontMatter> read_front_matter(std::string_view text) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos || !fence(text.substr(0, nl), "---")) return std::nullopt;
  FrontMatter fm;
  bool seen_name = false;
  bool seen_description = false;
  for (size_t start = nl + 1; start < text.size();) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line =
        text.substr(start, (end == std::string_view::npos ? next : end) - start);
    if (fence(line, "---") || fence(line, "...")) {
      fm.body_offset = next;
      return fm;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Top-level keys only (an indented one belongs to some other mapping);
    // the first occurrence of a key decides.
    auto value_of = [&](std::string_view key, bool& seen) -> std::optional<std::string_view> {
      if (seen || line.substr(0, key.size()) != key) return std::nullopt;
      std::string_view rest = line.substr(key.size());
      if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return std::nullopt;
      seen = true;
      return rest;
    };
    if (auto v = value_of("name:", seen_name)) fm.name = scalar(*v);
    if (auto v = value_of("description:", seen_description)) fm.description = scalar(*v);
    start = next;
  }
  return std::nullopt;
}

}  // namespace tarnwick
