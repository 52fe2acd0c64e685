#include "skills/skill_records.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/utf8.h"

namespace tarnwick {
namespace {

// A hand-written reader rather than a generic parser's event interface: the
// records need the stop position for every message, a refusal of repeated keys,
// and UTF-8 checks on kept texts only (a skipped member may hold any bytes),
// none of which a generic parser offers.
struct ReadError {
  std::string message;
};

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string float_text(double d) {
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(d);
  std::string s(buf, end);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

constexpr int kMaxDepth = 128;
constexpr const char* kCountWord = "u64";

class Cursor {
 public:
  Cursor(std::string_view in, bool check_utf8, bool argument)
      : in_(in), check_utf8_(check_utf8), argument_(argument) {}

  bool argument() const { return argument_; }

  [[noreturn]] void fail(const std::string& message) const {
    if (argument_) throw ReadError{message};
    size_t line = 1, last_nl = std::string_view::npos;
    for (size_t i = 0; i < pos_; ++i) {
      if (in_[i] == '\n') {
        ++line;
        last_nl = i;
      }
    }
    size_t column = last_nl == std::string_view::npos ? pos_ : pos_ - last_nl - 1;
    throw ReadError{message + " at line " + std::to_string(line) + " column " +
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
      if (!at_end() && peek() == ']') {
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

// A record's fields in declaration order; the required ones come first.
template <class R>
struct FieldDef {
  std::string_view key;
  bool required;
  void (*read)(Cursor&, R&);
};

template <class R>
struct RecordDef;

template <class R>
R read_record(Cursor& c);

template <class R>
std::vector<R> read_list(Cursor& c) {
  std::vector<R> out;
  if (!c.open_list()) return out;
  for (;;) {
    out.push_back(read_record<R>(c));
    if (!c.list_continues()) return out;
  }
}

template <>
struct RecordDef<SkillInfo> {
  static constexpr std::string_view name = "struct SkillInfo";
  static inline const std::vector<FieldDef<SkillInfo>> fields = {
      {"slug", true, [](Cursor& c, SkillInfo& r) { r.slug = c.read_text(); }},
      {"name", true, [](Cursor& c, SkillInfo& r) { r.name = c.read_text(); }},
      {"description", false, [](Cursor& c, SkillInfo& r) { r.description = c.read_text(); }},
      {"category", false, [](Cursor& c, SkillInfo& r) { r.category = c.read_text(); }},
      {"author", false, [](Cursor& c, SkillInfo& r) { r.author = c.read_text(); }},
      {"version", false, [](Cursor& c, SkillInfo& r) { r.version = c.read_text(); }},
      {"download_url", false, [](Cursor& c, SkillInfo& r) { r.download_url = c.read_text(); }},
      {"downloadable", false, [](Cursor& c, SkillInfo& r) { r.downloadable = c.read_flag(); }},
  };
};

template <>
struct RecordDef<SkillsIndex> {
  static constexpr std::string_view name = "struct SkillsIndex";
  static inline const std::vector<FieldDef<SkillsIndex>> fields = {
      {"total", false, [](Cursor& c, SkillsIndex& r) { r.total = c.read_count(); }},
      {"skills", false, [](Cursor& c, SkillsIndex& r) { r.skills = read_list<SkillInfo>(c); }},
  };
};

template <>
struct RecordDef<RawSearchItem> {
  static constexpr std::string_view name = "struct RawSearchItem";
  static inline const std::vector<FieldDef<RawSearchItem>> fields = {
      {"slug", true, [](Cursor& c, RawSearchItem& r) { r.slug = c.read_text(); }},
      {"name", true, [](Cursor& c, RawSearchItem& r) { r.name = c.read_text(); }},
      {"description", false, [](Cursor& c, RawSearchItem& r) { r.description = c.read_text(); }},
      {"category", false, [](Cursor& c, RawSearchItem& r) { r.category = c.read_text(); }},
      {"author", false, [](Cursor& c, RawSearchItem& r) { r.author = c.read_text(); }},
      {"version", false, [](Cursor& c, RawSearchItem& r) { r.version = c.read_text(); }},
      {"source", false, [](Cursor& c, RawSearchItem& r) { r.source = c.read_text(); }},
  };
};

template <>
struct RecordDef<SearchResponse> {
  static constexpr std::string_view name = "struct SearchResponse";
  static inline const std::vector<FieldDef<SearchResponse>> fields = {
      {"results", false,
       [](Cursor& c, SearchResponse& r) { r.results = read_list<RawSearchItem>(c); }},
  };
};

template <>
struct RecordDef<BundledSkill> {
  static constexpr std::string_view name = "struct BundledSkill";
  static inline const std::vector<FieldDef<BundledSkill>> fields = {
      {"slug", true, [](Cursor& c, BundledSkill& r) { r.slug = c.read_text(); }},
      {"name", true, [](Cursor& c, BundledSkill& r) { r.name = c.read_text(); }},
      {"description", false, [](Cursor& c, BundledSkill& r) { r.description = c.read_text(); }},
      {"category", false, [](Cursor& c, BundledSkill& r) { r.category = c.read_text(); }},
      {"author", false, [](Cursor& c, BundledSkill& r) { r.author = c.read_text(); }},
      {"version", false, [](Cursor& c, BundledSkill& r) { r.version = c.read_text(); }},
  };
};

template <>
struct RecordDef<SkillsFile> {
  static constexpr std::string_view name = "struct SkillsFile";
  static inline const std::vector<FieldDef<SkillsFile>> fields = {
      {"skills", true, [](Cursor& c, SkillsFile& r) { r.skills = read_list<BundledSkill>(c); }},
  };
};

template <class R>
std::string length_expectation() {
  size_t n = RecordDef<R>::fields.size();
  return std::string(RecordDef<R>::name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

template <class R>
R read_object(Cursor& c) {
  const auto& fields = RecordDef<R>::fields;
  R r;
  std::vector<bool> seen(fields.size(), false);
  c.advance();  // "{"
  c.skip_ws();
  if (!c.at_end() && c.peek() == '}') {
    c.advance();
  } else {
    for (;;) {
      std::string key = c.object_key();
      size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size()) {
        c.skip_value(1);
      } else {
        if (seen[i]) c.fail("duplicate field `" + key + "`");
        seen[i] = true;
        fields[i].read(c, r);
      }
      if (!c.object_continues()) break;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i])
      c.fail("missing field `" + std::string(fields[i].key) + "`");
  }
  return r;
}

template <class R>
R read_positional(Cursor& c) {
  const auto& fields = RecordDef<R>::fields;
  size_t required = 0;
  while (required < fields.size() && fields[required].required) ++required;
  R r;
  size_t count = 0;
  c.advance();  // "["
  c.skip_ws();
  bool more = true;
  if (!c.at_end() && c.peek() == ']') {
    c.advance();
    more = false;
  }
  while (more) {
    if (count == fields.size()) {
      if (!c.argument()) c.fail_here("trailing characters");
      // The argument form reports the array's whole length.
      size_t total = count;
      for (;;) {
        c.skip_value(1);
        ++total;
        if (!c.list_continues()) break;
      }
      c.fail("invalid length " + std::to_string(total) + ", expected fewer elements in array");
    }
    fields[count].read(c, r);
    ++count;
    more = c.list_continues();
  }
  if (count < required) {
    c.fail("invalid length " + std::to_string(count) + ", expected " + length_expectation<R>());
  }
  return r;
}

template <class R>
R read_record(Cursor& c) {
  c.skip_ws();
  if (!c.at_end() && c.peek() == '{') return read_object<R>(c);
  if (!c.at_end() && c.peek() == '[') return read_positional<R>(c);
  c.fail("invalid type: " + c.describe_value() + ", expected " + std::string(RecordDef<R>::name));
}

template <class R>
Result<R> read_document(std::string_view in, bool check_utf8) {
  try {
    Cursor c(in, check_utf8, false);
    c.skip_ws();
    if (c.at_end()) c.fail("EOF while parsing a value");
    R r = read_record<R>(c);
    c.skip_ws();
    if (!c.at_end()) c.fail_here("trailing characters");
    return r;
  } catch (const ReadError& e) {
    return Err(e.message);
  }
}

}  // namespace

Result<SkillsIndex> read_skills_index_bytes(std::string_view bytes) {
  return read_document<SkillsIndex>(bytes, true);
}
Result<SkillsIndex> read_skills_index_text(std::string_view text) {
  return read_document<SkillsIndex>(text, false);
}
Result<SearchResponse> read_search_response_bytes(std::string_view bytes) {
  return read_document<SearchResponse>(bytes, true);
}
Result<SkillsFile> read_skills_file_text(std::string_view text) {
  return read_document<SkillsFile>(text, false);
}

Result<SkillInfo> skill_info_from_json(const json& value) {
  // The value was parsed already, so its objects hold each key once; reading
  // its compact text applies every other rule unchanged.
  std::string text = dump_json(value);
  try {
    Cursor c(text, false, true);
    return read_record<SkillInfo>(c);
  } catch (const ReadError& e) {
    return Err(e.message);
  }
}

ojson to_ojson(const SkillInfo& s) {
  ojson j = ojson::object();
  j["slug"] = s.slug;
  j["name"] = s.name;
  j["description"] = s.description;
  j["category"] = s.category;
  j["author"] = s.author;
  j["version"] = s.version;
  j["download_url"] = s.download_url;
  j["downloadable"] = s.downloadable;
  return j;
}

ojson to_ojson(const SkillsIndex& s) {
  ojson j = ojson::object();
  j["total"] = s.total;
  j["skills"] = to_ojson_array(s.skills);
  return j;
}

ojson to_ojson(const RawSearchItem& s) {
  ojson j = ojson::object();
  j["slug"] = s.slug;
  j["name"] = s.name;
  j["description"] = s.description;
  j["category"] = s.category;
  j["author"] = s.author;
  j["version"] = s.version;
  j["source"] = s.source;
  return j;
}

ojson to_ojson(const SearchResponse& s) {
  ojson j = ojson::object();
  j["results"] = to_ojson_array(s.results);
  return j;
}

ojson to_ojson(const LocalSkill& s) {
  ojson j = ojson::object();
  j["name"] = s.name;
  j["slug"] = s.slug;
  j["description"] = s.description;
  j["source"] = s.source;
  j["category"] = s.category;
  j["author"] = s.author;
  j["version"] = s.version;
  return j;
}

ojson to_ojson(const InstalledSkill& s) {
  ojson j = ojson::object();
  j["slug"] = s.slug;
  j["savedOnly"] = s.saved_only;
  return j;
}

std::string to_compact_json(const ojson& j) { return dump_json(j); }

std::string skills_index_file_text(const SkillsIndex& index) {
  return dump_json(to_ojson(index), 2);
}

}  // namespace tarnwick
