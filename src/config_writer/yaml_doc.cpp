/*
 * Searches, extends, compares and writes out a tree of YAML nodes. A mapping keeps keys and values
 * alternately in one children vector, so lookup, append and output all step through it in pairs.
 * Output starts at the root and recurses through emit_value, emit_map and emit_seq with a growing
 * indentation, leaves staying on the line of their key or dash. Anchors, aliases and tags are
 * written back, and text that would not survive as a plain scalar is double-quoted.
 */
#include "config_writer/yaml_doc.h"

#include "common/utf8.h"

namespace tarnwick {

YamlNode* YamlNode::find(std::string_view key) {
  if (kind != Kind::Map) return nullptr;
  for (size_t i = 0; i + 1 < children.size(); i += 2) {
    const YamlNode& k = children[i];
    // A plain key carries the tag "?" and a quoted one "!"; a key with another explicit tag is not
    // text and does not match.
    bool text_key = k.tag == "?" || k.tag == "!" || k.tag == "tag:yaml.org,2002:str";
    if (k.kind == Kind::Scalar && text_key && k.value == key) return &children[i + 1];
  }
  return nullptr;
}

// Does not look for an existing key, so callers try find first. The push may reallocate children,
// which invalidates pointers and references to this node's members obtained earlier.
YamlNode& YamlNode::append(std::string key, YamlNode value) {
  YamlNode k;
  k.kind = Kind::Scalar;
  k.tag = "?";
  k.value = std::move(key);
  children.push_back(std::move(k));
  children.push_back(std::move(value));
  return children.back();
}

namespace {

std::string spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

bool is_break_like(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         c == 0xFEFF;
}

// Whether `s` reads back as the same plain scalar in block context.
bool plain_safe(const std::string& s) {
  if (s.empty()) return false;
  // A parser strips blanks at the ends of a plain scalar, and a final colon would turn the text
  // into a key.
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  static const std::string_view indicators = "[]{},#&*!|>'\"%@`";
  if (indicators.find(s.front()) != std::string_view::npos) return false;
  // "-x" can stay plain, but "-" or "- x" would read as a sequence item.
  if ((s.front() == '-' || s.front() == '?' || s.front() == ':') && (s.size() == 1 || s[1] == ' '))
    return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  // "a: b" would become a mapping and "a #b" would lose its end as a comment; "a:b" and "a#b"
  // pass.
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) return false;
  for (char32_t c : utf8_to_u32(s))
    if (is_break_like(c) || c == '\t') return false;
  return true;
}

// The node's properties as they stand before its content ("&a !!str "), or "".
std::string properties(const YamlNode& n) {
  std::string p;
  if (!n.anchor.empty()) p += "&" + n.anchor + " ";
  // "?" and "!" only record plain or quoted style, so they are not written. A core tag is
  // shortened, so that "tag:yaml.org,2002:str" becomes "!!str"; a local tag stands as it is, and
  // other tags take the verbatim form.
  if (!n.tag.empty() && n.tag != "?" && n.tag != "!") {
    static const std::string core = "tag:yaml.org,2002:";
    if (n.tag.starts_with(core))
      p += "!!" + n.tag.substr(core.size());
    else if (n.tag.front() == '!')
      p += n.tag;
    else
      p += "!<" + n.tag + ">";
    p += " ";
  }
  return p;
}

std::string scalar_text(const YamlNode& n) {
  switch (n.kind) {
    case YamlNode::Kind::Null:
      return "null";
    case YamlNode::Kind::Alias:
      return "*" + n.value;
    default:
      // The quoted flag counts even for harmless text: a quoted "123" written plain would read
      // back as a number.
      return (n.quoted || !plain_safe(n.value)) ? yaml_double_quoted(n.value) : n.value;
  }
}

// Empty collections count as leaves because block style cannot express them; leaf_text writes {}
// or [].
bool is_leaf(const YamlNode& n) {
  return n.kind == YamlNode::Kind::Null || n.kind == YamlNode::Kind::Scalar ||
         n.kind == YamlNode::Kind::Alias || n.children.empty();
}

std::string leaf_text(const YamlNode& n) {
  std::string props = properties(n);
  if (n.kind == YamlNode::Kind::Map) return props + "{}";
  if (n.kind == YamlNode::Kind::Sequence) return props + "[]";
  return props + scalar_text(n);
}

void emit_map(const YamlNode& m, int indent, bool first_inline, std::string& out);
void emit_seq(const YamlNode& s, int indent, std::string& out);

// What follows "key:" or "-": a leaf on the same line, a collection on the lines below.
void emit_value(const YamlNode& v, int indent, std::string& out) {
  if (is_leaf(v)) {
    out.append(" ").append(leaf_text(v)).append("\n");
    return;
  }
  std::string props = properties(v);
  if (!props.empty()) {
    // Drops the blank that properties leaves for content, since the line ends here.
    props.pop_back();
    out += " " + props;
  }
  out += "\n";
  if (v.kind == YamlNode::Kind::Map)
    emit_map(v, indent + 2, false, out);
  else
    emit_seq(v, indent + 2, out);
}

void emit_map(const YamlNode& m, int indent, bool first_inline, std::string& out) {
  for (size_t i = 0; i + 1 < m.children.size(); i += 2) {
    const YamlNode& k = m.children[i];
    const YamlNode& v = m.children[i + 1];
    // With first_inline the caller has already written "- ", so the first key follows the dash.
    // From indent 0, emit_seq passes 2, and "- a: 1" is followed by "  b: 2" with the keys
    // aligned.
    if (!(i == 0 && first_inline)) out += spaces(indent);
    if (is_leaf(k)) {
      // An alias name may itself hold ":", so a blank must end it.
      out += leaf_text(k) + (k.kind == YamlNode::Kind::Alias ? " :" : ":");
    } else {
      // A collection as a key needs the explicit "?" form.
      out += "?";
      emit_value(k, indent, out);
      out += spaces(indent) + ":";
    }
    emit_value(v, indent, out);
  }
}

void emit_seq(const YamlNode& s, int indent, std::string& out) {
  for (const YamlNode& item : s.children) {
    out += spaces(indent) + "-";
    // Only a mapping without an anchor or tag may start on the dash's line; otherwise the property
    // would attach to its first key instead of the mapping.
    if (item.kind == YamlNode::Kind::Map && !item.children.empty() && properties(item).empty()) {
      out += " ";
      emit_map(item, indent + 2, true, out);
    } else {
      emit_value(item, indent, out);
    }
  }
}

// Walks in document order and stops at the alias itself, recognised by address, so `last` is the
// latest anchor of that name before it. If &a is defined twice ahead of *a, the second one wins.
bool find_alias_target(const YamlNode& n, const YamlNode& alias, const YamlNode*& last) {
  if (&n == &alias) return true;
  if (!n.anchor.empty() && n.anchor == alias.value) last = &n;
  for (const YamlNode& c : n.children)
    if (find_alias_target(c, alias, last)) return true;
  return false;
}

}  // namespace

std::string yaml_double_quoted(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "\"";
  for (char32_t c : utf8_to_u32(s)) {
    // `continue` moves on to the next character of the loop, while `break` leads to the numeric
    // escapes below.
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      // Not "\\N": the parser reads that back as a lone byte 0x85.
      case 0x85:
        out += "\\u0085";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    // Two hex digits suffice because the range ends at 0x9F: 0x1B becomes \x1B.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      out += "\\x";
      out += hex[(c >> 4) & 0xF];
      out += hex[c & 0xF];
    } else if (c == 0xFEFF) {
      out += "\\uFEFF";
    } else {
      out += u32_to_utf8(std::u32string_view(&c, 1));
    }
  }
  out += '"';
  return out;
}

// Child order matters, so the same members in another order are unequal. The quoted flag is not
// compared itself.
bool same_yaml_tree(const YamlNode& a, const YamlNode& b) {
  if (a.kind != b.kind || a.tag != b.tag || a.anchor != b.anchor || a.value != b.value ||
      a.children.size() != b.children.size())
    return false;
  for (size_t i = 0; i < a.children.size(); ++i)
    if (!same_yaml_tree(a.children[i], b.children[i])) return false;
  return true;
}

std::string emit_yaml(const YamlNode& root) {
  std::string out;
  if (is_leaf(root)) {
    std::string props = properties(root);
    if (!props.empty()) out += "--- ";
    return out + leaf_text(root) + "\n";
  }
  std::string props = properties(root);
  // Root properties go on the document start line with the collection below, which keeps them from
  // attaching to the first key.
  if (!props.empty()) {
    props.pop_back();
    out += "--- " + props + "\n";
  }
  if (root.kind == YamlNode::Kind::Map)
    emit_map(root, 0, false, out);
  else
    emit_seq(root, 0, out);
  return out;
}

// `alias` must be a node inside `root`, not a copy, as it is found by address. The result is null
// when it is not in the tree or no matching anchor comes before it.
const YamlNode* resolve_alias(const YamlNode& root, const YamlNode& alias) {
  const YamlNode* last = nullptr;
  if (!find_alias_target(root, alias, last)) return nullptr;
  return last;
}

}  // namespace tarnwick
