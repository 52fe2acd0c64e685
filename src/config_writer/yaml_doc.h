#pragma once
// A YAML document held as a tree of our own, built from the parser's events, so
// that rewriting a file keeps what the stock node API and emitter lose: the
// order of mapping members, whether a scalar was quoted (a quoted "8080" must
// stay a string), tags, and anchors with their aliases (which stay aliases
// instead of being expanded).
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tarnwick {

struct YamlNode {
  enum class Kind { Null, Scalar, Sequence, Map, Alias };
  Kind kind = Kind::Null;
  std::string tag;      // "?" untagged plain, "!" untagged non-plain, else the resolved tag
  std::string anchor;   // the anchor's name, empty when none
  std::string value;    // Scalar: its text; Alias: the anchor it refers to
  bool quoted = false;  // Scalar: written double-quoted
  // Sequence: its items. Map: key, value, key, value, ... in document order.
  std::vector<YamlNode> children;

  static YamlNode map() {
    YamlNode n;
    n.kind = Kind::Map;
    n.tag = "?";
    return n;
  }
  // A text the program sets: always a string, whatever it looks like.
  static YamlNode text(std::string v) {
    YamlNode n;
    n.kind = Kind::Scalar;
    n.tag = "!";
    n.value = std::move(v);
    n.quoted = true;
    return n;
  }

  bool is_map() const { return kind == Kind::Map; }
  // Map only: the value of the first member whose key is the plain or quoted
  // text `key`, or null.
  YamlNode* find(std::string_view key);
  // Map only: appends a member.
  YamlNode& append(std::string key, YamlNode value);
};

// Parses a document whose top level must be a plain mapping. An empty or
// white-space-only text is an empty mapping. Several documents, a document that
// is not a mapping (a comment-only text, a set or another tagged type included),
// anything a strict YAML 1.2 reader refuses and a text that two parsers read
// differently are errors, whose text is the cause.
Result<YamlNode> parse_yaml_mapping(std::string_view text);

// Structural equality of two trees: kinds, tags, anchors, values and children.
bool same_yaml_tree(const YamlNode& a, const YamlNode& b);

// A double-quoted scalar that reads back as `s` (which is valid UTF-8).
std::string yaml_double_quoted(const std::string& s);

// Block style, two-space indentation, ending with a line feed.
std::string emit_yaml(const YamlNode& root);

// Within the same document, the node that an alias refers to (the last anchor of
// that name before `alias` in document order), or null when there is none.
const YamlNode* resolve_alias(const YamlNode& root, const YamlNode& alias);

}  // namespace tarnwick
