#pragma once
// The strict JSON reader under the skill records; internal to src/skills.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/debug_text.h"
#include "common/utf8.h"

namespace tarnwick::skills_json {

// Hand-written rather than a generic parser's event interface: the records
// need the stop position for every message, a refusal of repeated keys, and
// UTF-8 checks on kept texts only (a skipped member may hold any bytes), none
// of which a generic parser offers. Failures throw JsonReadError, which never
// leaves src/skills: the record readers turn it into an error text.
struct JsonReadError {
  std::string message;
};

using tarnwick::debug_quoted;
using tarnwick::float_text;

inline constexpr int kMaxDepth = 128;
inline constexpr const char* kCountWord = "u64";

class StrictJsonCursor {
 public:
  StrictJsonCursor(std::string_view in, bool check_utf8, bool argument)
      : in_(in), check_utf8_(check_utf8), argument_(argument) {}

  bool argument() const { return argument_; }

  [[noreturn]] void fail(const std::string& message) const {
    if (argument_) throw JsonReadError{message};
    size_t line = 1, last_nl = std::string_view::npos;
    for (size_t i = 0; i < pos_; ++i) {
      if (in_[i] == '\n') {
        ++line;
        last_nl = i;
      }
    }
    size_t column = last_nl == std::string_view::npos ? pos_ : pos_ - last_nl - 1;
    throw JsonReadError{message + " at line " + std::to_string(line) + " column " +
                        std::to_string(column)};
  }
  // Syntax errors point at the offending character, so it counts as read.
  [[noreturn]] void fail_here(const std::string& message) {
    if (pos_ < in_.size()) ++pos_;
    fail(message);
  }

  void skip_ws() {
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  bool at_end() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }
  void advance() { ++pos_; }

  // Expects `c` after white space; `eof` names what was being read.
  void expect(char c, const char* eof, const char* wrong) {
    skip_ws();
    if (at_end()) fail(eof);
    if (peek() != c) fail_here(wrong);
    ++pos_;
  }

  // At a '"'. Decodes the string; when `keep` is false only its syntax matters.
  std::string read_string(bool keep) {
    ++pos_;  // opening quote
    std::string out;
    size_t raw_start = pos_;
    for (;;) {
      if (at_end()) fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        if (keep) out.append(in_.substr(raw_start, pos_ - raw_start));
        ++pos_;
        break;
      }
      if (c < 0x20) fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (keep) out.append(in_.substr(raw_start, pos_ - raw_start));
      ++pos_;
      if (at_end()) fail("EOF while parsing a string");
      char e = in_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = read_hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
              if (keep) fail("lone leading surrogate in hex escape");
            } else {
              pos_ += 2;
              char32_t lo = read_hex4();
              if (lo < 0xDC00 || lo > 0xDFFF) {
                if (keep) fail("lone leading surrogate in hex escape");
              }
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (keep) fail("lone trailing surrogate in hex escape");
          }
          if (keep) out += u32_to_utf8(std::u32string(1, cp));
          break;
        }
        default:
          fail("invalid escape");
      }
      raw_start = pos_;
    }
    if (keep && check_utf8_ && !is_valid_utf8(out)) fail("invalid unicode code point");
    return out;
  }

  char32_t read_hex4() {
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail("EOF while parsing a string");
      char h = in_[pos_++];
      int d;
      if (h >= '0' && h <= '9') {
        d = h - '0';
      } else if (h >= 'a' && h <= 'f') {
        d = h - 'a' + 10;
      } else if (h >= 'A' && h <= 'F') {
        d = h - 'A' + 10;
      } else {
        fail("invalid escape");
      }
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  }

  struct Number {
    bool negative = false;
    bool integral = true;
    std::string_view text;
  };

  // At '-' or a digit; strict JSON number grammar.
  Number read_number() {
    Number n;
    size_t start = pos_;
    if (in_[pos_] == '-') {
      n.negative = true;
      ++pos_;
    }
    if (at_end()) fail("EOF while parsing a value");
    if (in_[pos_] == '0') {
      ++pos_;
      if (!at_end() && is_digit(in_[pos_])) fail_here("invalid number");
    } else if (is_digit(in_[pos_])) {
      while (!at_end() && is_digit(in_[pos_])) ++pos_;
    } else {
      fail_here("invalid number");
    }
    if (!at_end() && in_[pos_] == '.') {
      n.integral = false;
      ++pos_;
      if (at_end()) fail("EOF while parsing a value");
      if (!is_digit(in_[pos_])) fail_here("invalid number");
      while (!at_end() && is_digit(in_[pos_])) ++pos_;
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      n.integral = false;
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (at_end()) fail("EOF while parsing a value");
      if (!is_digit(in_[pos_])) fail_here("invalid number");
      while (!at_end() && is_digit(in_[pos_])) ++pos_;
    }
    n.text = in_.substr(start, pos_ - start);
    return n;
  }

  void read_literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) fail("EOF while parsing a value");
      if (in_[pos_] != c) fail_here("expected ident");
      ++pos_;
    }
  }

  // Consumes one value and says what it was, in the words of the messages.
  std::string describe_value() {
    skip_ws();
    if (at_end()) fail("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case '"':
        return "string " + debug_quoted(utf8_lossy(read_string(true)));
      case 't':
        read_literal("true");
        return "boolean `true`";
      case 'f':
        read_literal("false");
        return "boolean `false`";
      case 'n':
        read_literal("null");
        return "null";
      case '{':
        skip_value(0);
        return "map";
      case '[':
        skip_value(0);
        return "sequence";
      default:
        if (c == '-' || is_digit(c)) return describe_number(read_number());
        fail_here("expected value");
    }
  }

  std::string describe_number(const Number& n) const {
    if (n.integral) {
      if (n.negative) {
        int64_t v = 0;
        auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
        if (r.ec == std::errc()) return "integer `" + std::to_string(v) + "`";
      } else {
        uint64_t v = 0;
        auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
        if (r.ec == std::errc()) return "integer `" + std::to_string(v) + "`";
      }
    }
    std::string t(n.text);
    return "floating point `" + float_text(std::strtod(t.c_str(), nullptr)) + "`";
  }

  // Skips one value of any content (unknown members).
  void skip_value(int depth) {
    if (depth > kMaxDepth) fail("recursion limit exceeded");
    skip_ws();
    if (at_end()) fail("EOF while parsing a value");
    char c = peek();
    if (c == '"') {
      read_string(false);
    } else if (c == 't') {
      read_literal("true");
    } else if (c == 'f') {
      read_literal("false");
    } else if (c == 'n') {
      read_literal("null");
    } else if (c == '-' || is_digit(c)) {
      read_number();
    } else if (c == '[') {
      ++pos_;
      skip_ws();
      if (!at_end() && peek() == ']') {
        ++pos_;
        return;
      }
      for (;;) {
        skip_value(depth + 1);
        if (!list_continues()) return;
      }
    } else if (c == '{') {
      ++pos_;
      skip_ws();
      if (!at_end() && peek() == '}') {
        ++pos_;
        return;
      }
      for (;;) {
        object_key();
        skip_value(depth + 1);
        if (!object_continues()) return;
      }
    } else {
      fail_here("expected value");
    }
  }

  // After a list element: true at ",", false at the closing "]".
  bool list_continues() {
    skip_ws();
    if (at_end()) fail("EOF while parsing a list");
    char c = peek();
    ++pos_;
    if (c == ']') return false;
    if (c != ',') fail("expected `,` or `]`");
    skip_ws();
    if (!at_end() && peek() == ']') fail_here("trailing comma");
    return true;
  }

  bool object_continues() {
    skip_ws();
    if (at_end()) fail("EOF while parsing an object");
    char c = peek();
    ++pos_;
    if (c == '}') return false;
    if (c != ',') fail("expected `,` or `}`");
    skip_ws();
    if (!at_end() && peek() == '}') fail_here("trailing comma");
    return true;
  }

  // Reads `"key":` of an object member.
  std::string object_key() {
    skip_ws();
    if (at_end()) fail("EOF while parsing an object");
    if (peek() != '"') fail_here("key must be a string");
    std::string key = read_string(true);
    expect(':', "EOF while parsing an object", "expected `:`");
    return key;
  }

  // Typed readers.
  std::string read_text() {
    skip_ws();
    if (!at_end() && peek() == '"') return read_string(true);
    fail("invalid type: " + describe_value() + ", expected a string");
  }

  bool read_flag() {
    skip_ws();
    if (!at_end() && peek() == 't') {
      size_t save = pos_;
      if (in_.substr(pos_, 4) == "true") {
        pos_ += 4;
        return true;
      }
      pos_ = save;
    }
    if (!at_end() && peek() == 'f' && in_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return false;
    }
    fail("invalid type: " + describe_value() + ", expected a boolean");
  }

  uint64_t read_count() {
    skip_ws();
    if (!at_end() && (peek() == '-' || is_digit(peek()))) {
      Number n = read_number();
      if (n.integral && !n.negative) {
        uint64_t v = 0;
        auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
        if (r.ec == std::errc()) return v;
      }
      if (n.integral && n.negative) {
        int64_t v = 0;
        auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
        if (r.ec == std::errc() && v != 0) {
          fail("invalid value: " + describe_number(n) + ", expected " + kCountWord);
        }
        if (r.ec == std::errc()) return 0;  // "-0"
      }
      fail("invalid type: " + describe_number(n) + ", expected " + kCountWord);
    }
    fail("invalid type: " + describe_value() + ", expected " + std::string(kCountWord));
  }

  // At the start of a list value.
  bool open_list() {
    skip_ws();
    if (!at_end() && peek() == '[') {
      ++pos_;
      skip_ws();
      if (at_end()) fail("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        return false;
      }
      return true;
    }
    fail("invalid type: " + describe_value() + ", expected a sequence");
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view in_;
  size_t pos_ = 0;
  bool check_utf8_;
  bool argument_;
};

}  // namespace tarnwick::skills_json
