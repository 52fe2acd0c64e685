#include "config_writer/yaml_splice.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace tarnwick {

namespace {

struct KeyMark {
  std::string text;
  size_t pos = 0;
};

// Where the parts that a switch touches stand in the text: the top-level
// "providers" key, what its value is, and the keys of its members when it is a
// mapping. yaml-cpp marks the start of every event; ends are found by scanning.
struct ProviderMarks {
  bool found = false;  // a top-level key "providers"
  size_t key_pos = 0;
  enum class Value { None, Null, Scalar, Map, Other } value = Value::None;
  bool flow = false;             // the mapping is written { ... }
  size_t map_pos = 0;            // "{" of a flow mapping, the first key of a block one
  size_t map_col = 0;            // column of the first key of a block mapping
  std::vector<KeyMark> members;  // keys of the mapping's members, in order
};

class MarkCollector final : public YAML::EventHandler {
 public:
  ProviderMarks marks;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override { leaf(ProviderMarks::Value::Null); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { leaf(ProviderMarks::Value::Other); }
  void OnScalar(const YAML::Mark& m, const std::string& tag, YAML::anchor_t,
                const std::string& value) override {
    bool text_key = tag == "?" || tag == "!";
    if (depth_ == 1 && expect_key_.back()) {
      at_providers_ = text_key && value == "providers" && !marks.found;
      if (at_providers_) {
        marks.found = true;
        marks.key_pos = static_cast<size_t>(m.pos);
      }
      expect_key_.back() = false;
      return;
    }
    if (depth_ == 2 && in_providers_map_ && expect_key_.back()) {
      marks.members.push_back({text_key ? value : std::string("\x01"), static_cast<size_t>(m.pos)});
      expect_key_.back() = false;
      return;
    }
    leaf(ProviderMarks::Value::Scalar);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    open(false, {}, YAML::EmitterStyle::Default);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value style) override {
    open(true, m, style);
  }
  void OnMapEnd() override { close(); }

 private:
  // A scalar, null or alias that is a value (or a key below the watched levels).
  void leaf(ProviderMarks::Value kind) {
    if (depth_ == 1 && expect_key_.back()) {
      // A key that is not a text scalar; it is never "providers".
      at_providers_ = false;
      expect_key_.back() = false;
      return;
    }
    value_done(kind);
  }
  void value_done(ProviderMarks::Value kind) {
    if (depth_ == 1 && at_providers_) {
      marks.value = kind;
      at_providers_ = false;
    }
    if (depth_ >= 1 && !expect_key_.empty() && is_map_.back()) {
      // Only the level's own members flip; deeper values do not reach here
      // until their collection closes.
      expect_key_.back() = true;
    }
  }
  void open(bool map, const YAML::Mark& m, YAML::EmitterStyle::value style) {
    bool is_key = depth_ >= 1 && is_map_.back() && expect_key_.back();
    if (depth_ == 1 && is_key) at_providers_ = false;
    if (depth_ == 1 && at_providers_ && !is_key) {
      if (map) {
        marks.value = ProviderMarks::Value::Map;
        marks.flow = style == YAML::EmitterStyle::Flow;
        marks.map_pos = static_cast<size_t>(m.pos);
        marks.map_col = static_cast<size_t>(m.column);
        in_providers_map_ = true;
      } else {
        marks.value = ProviderMarks::Value::Other;
      }
      at_providers_ = false;
    }
    opened_as_key_.push_back(is_key);
    ++depth_;
    is_map_.push_back(map);
    expect_key_.push_back(true);
  }
  void close() {
    --depth_;
    is_map_.pop_back();
    expect_key_.pop_back();
    bool was_key = opened_as_key_.back();
    opened_as_key_.pop_back();
    if (depth_ == 1) in_providers_map_ = false;
    if (depth_ >= 1 && !expect_key_.empty() && is_map_.back()) {
      // A collection that was a key is followed by its value; one that was a
      // value completes the member.
      expect_key_.back() = !was_key;
    }
  }

  int depth_ = 0;
  std::vector<bool> is_map_;
  std::vector<bool> expect_key_;
  std::vector<bool> opened_as_key_;
  bool at_providers_ = false;
  bool in_providers_map_ = false;
};

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_break(char c) { return c == '\n' || c == '\r'; }

size_t line_start(std::string_view t, size_t pos) {
  while (pos > 0 && t[pos - 1] != '\n') --pos;
  return pos;
}

// Position of the line end (the "\r\n", "\n" or the text's end) of pos's line.
size_t line_end(std::string_view t, size_t pos) {
  while (pos < t.size() && !is_break(t[pos])) ++pos;
  return pos;
}

// End of a quoted scalar starting at `pos` (its opening quote), just past the
// closing quote; npos when it does not close on this line.
size_t quoted_end(std::string_view t, size_t pos) {
  char q = t[pos];
  for (size_t i = pos + 1; i < t.size(); ++i) {
    if (is_break(t[i])) return std::string_view::npos;
    if (q == '"' && t[i] == '\\') {
      ++i;
      continue;
    }
    if (t[i] == q) {
      if (q == '\'' && i + 1 < t.size() && t[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// End of the scalar value that starts at `pos`, on its own line; npos when the
// value is of a form a splice does not replace (block scalars, collections).
size_t value_end(std::string_view t, size_t pos, bool flow) {
  if (pos >= t.size()) return pos;
  char c = t[pos];
  if (c == '|' || c == '>' || c == '[' || c == '{') return std::string_view::npos;
  if (c == '"' || c == '\'') return quoted_end(t, pos);
  size_t end = pos;
  size_t i = pos;
  while (i < t.size() && !is_break(t[i])) {
    if (t[i] == '#' && i > pos && is_space(t[i - 1])) break;
    if (flow && (t[i] == ',' || t[i] == '}' || t[i] == ']')) break;
    if (!is_space(t[i])) end = i + 1;
    ++i;
  }
  return end;
}

// Just past the ":" that follows the key starting at `pos`; npos if not found on
// the key's line.
size_t after_colon(std::string_view t, size_t pos) {
  size_t i = pos;
  if (t[i] == '"' || t[i] == '\'') {
    i = quoted_end(t, i);
    if (i == std::string_view::npos) return i;
  }
  for (; i < t.size() && !is_break(t[i]); ++i) {
    if (t[i] == ':' && (i + 1 >= t.size() || is_space(t[i + 1]) || is_break(t[i + 1]) ||
                        t[i + 1] == ',' || t[i + 1] == '}'))
      return i + 1;
  }
  return std::string_view::npos;
}

size_t skip_spaces(std::string_view t, size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

struct Edit {
  size_t at = 0;
  size_t erase = 0;
  std::string insert;
};

// Replaces the value of the member whose key starts at `key_pos`. An anchor in
// front of the value stays (aliases elsewhere refer to it).
bool replace_value(std::string_view t, size_t key_pos, bool flow, const std::string& quoted,
                   std::vector<Edit>& edits) {
  size_t colon = after_colon(t, key_pos);
  if (colon == std::string_view::npos) return false;
  size_t v = skip_spaces(t, colon);
  while (v < t.size() && t[v] == '&') {
    while (v < t.size() && !is_space(t[v]) && !is_break(t[v])) ++v;
    v = skip_spaces(t, v);
  }
  bool empty =
      v >= t.size() || is_break(t[v]) || t[v] == '#' || (flow && (t[v] == ',' || t[v] == '}'));
  if (empty) {
    // No value on the line (null): the new one goes right after the colon.
    edits.push_back({colon, 0, " " + quoted});
    return true;
  }
  size_t end = value_end(t, v, flow);
  if (end == std::string_view::npos) return false;
  edits.push_back({v, end - v, quoted});
  return true;
}

// Position just past the last line that belongs to the block value of the key
// at `key_pos` (indented deeper than the key, comments and blank lines aside),
// i.e. the line end of that line.
size_t block_end(std::string_view t, size_t key_pos) {
  size_t key_col = key_pos - line_start(t, key_pos);
  size_t last = line_end(t, key_pos);
  size_t i = last;
  while (i < t.size()) {
    if (t[i] == '\r') ++i;
    if (i < t.size() && t[i] == '\n') ++i;
    if (i >= t.size()) break;
    size_t first = skip_spaces(t, i);
    size_t end = line_end(t, i);
    bool blank = first >= end;
    bool comment = !blank && t[first] == '#';
    if (!blank && !comment) {
      if (first - i <= key_col) break;
      last = end;
    }
    i = end;
  }
  return last;
}

// Just before the "}" that closes the flow mapping opening at `open`, and whether
// it already holds a member; npos when it does not close.
size_t flow_close(std::string_view t, size_t open, bool& has_members) {
  int depth = 0;
  has_members = false;
  for (size_t i = open; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"' || c == '\'') {
      size_t e = quoted_end(t, i);
      if (e == std::string_view::npos) return e;
      i = e - 1;
      has_members = true;
      continue;
    }
    if (c == '#' && i > 0 && (is_space(t[i - 1]) || is_break(t[i - 1]))) {
      i = line_end(t, i) - 1;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      if (depth > 1) has_members = true;
      continue;
    }
    if (c == '}' || c == ']') {
      if (--depth == 0) return i;
      continue;
    }
    if (depth == 1 && !is_space(c) && !is_break(c)) has_members = true;
  }
  return std::string_view::npos;
}

}  // namespace

std::string with_line_ends(std::string text, bool crlf) {
  if (!crlf) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::optional<std::string> splice_provider_members(std::string_view text,
                                                   const std::string& base_url,
                                                   const std::string& api_key,
                                                   const YamlNode& expected) {
  // An empty file has nothing to keep; the caller renders it whole.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  MarkCollector collector;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    parser.HandleNextDocument(collector);
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
  const ProviderMarks& m = collector.marks;
  const bool crlf = text.find("\r\n") != std::string_view::npos;
  const std::string nl = crlf ? "\r\n" : "\n";
  const std::string url_q = yaml_double_quoted(base_url);
  const std::string key_q = yaml_double_quoted(api_key);

  std::vector<Edit> edits;
  auto new_block = [&](const std::string& indent, bool url, bool key, bool model) {
    std::string s;
    if (url) s += nl + indent + "base_url: " + url_q;
    if (key) s += nl + indent + "api_key: " + key_q;
    if (model) s += nl + indent + "model: \"\"";
    return s;
  };

  if (!m.found) {
    // Appended at the end of the document as a block mapping.
    std::string s;
    if (!is_break(text.back())) s += nl;
    // new_block starts each member with a line end; the key line has none of its own.
    s += "providers:" + new_block("  ", true, true, true) + nl;
    edits.push_back({text.size(), 0, s});
  } else if (m.value == ProviderMarks::Value::Map) {
    auto find = [&](const char* k) -> const KeyMark* {
      for (const auto& km : m.members)
        if (km.text == k) return &km;
      return nullptr;
    };
    const KeyMark* url = find("base_url");
    const KeyMark* key = find("api_key");
    const KeyMark* model = find("model");
    if (url && !replace_value(text, url->pos, m.flow, url_q, edits)) return std::nullopt;
    if (key && !replace_value(text, key->pos, m.flow, key_q, edits)) return std::nullopt;
    if (!url || !key || !model) {
      if (m.flow) {
        bool has_members = false;
        size_t close = flow_close(text, m.map_pos, has_members);
        if (close == std::string_view::npos) return std::nullopt;
        std::string s;
        size_t at = close;
        while (at > m.map_pos + 1 && is_space(text[at - 1])) --at;
        auto add = [&](const std::string& member) {
          s += (has_members ? ", " : "") + member;
          has_members = true;
        };
        if (!url) add("base_url: " + url_q);
        if (!key) add("api_key: " + key_q);
        if (!model) add("model: \"\"");
        edits.push_back({at, 0, s});
      } else {
        if (m.members.empty()) return std::nullopt;
        size_t at = block_end(text, m.members.back().pos);
        edits.push_back({at, 0, new_block(std::string(m.map_col, ' '), !url, !key, !model)});
      }
    }
  } else if (m.value == ProviderMarks::Value::Null || m.value == ProviderMarks::Value::Scalar) {
    // "providers:" with nothing or a text after it becomes a mapping below the key.
    size_t colon = after_colon(text, m.key_pos);
    if (colon == std::string_view::npos) return std::nullopt;
    size_t v = skip_spaces(text, colon);
    size_t end = v;
    if (v < text.size() && !is_break(text[v]) && text[v] != '#') {
      end = value_end(text, v, false);
      if (end == std::string_view::npos) return std::nullopt;
      edits.push_back({colon, end - colon, ""});
    }
    size_t key_col = m.key_pos - line_start(text, m.key_pos);
    edits.push_back(
        {line_end(text, end), 0, new_block(std::string(key_col + 2, ' '), true, true, true)});
  } else {
    // An alias (its mapping is shared with other members), a merge key or a
    // sequence: only the whole-tree rewrite keeps those right.
    return std::nullopt;
  }

  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
  std::string out(text);
  for (const auto& e : edits) out.replace(e.at, e.erase, e.insert);

  // The splice is kept only if it means exactly what the tree rewrite means;
  // anything it did not foresee (a multi-line plain scalar, tags, odd layouts)
  // shows up here and falls back to the rewrite.
  auto back = parse_yaml_mapping(out);
  if (!back || !same_yaml_tree(*back, expected)) return std::nullopt;
  return out;
}

}  // namespace tarnwick
