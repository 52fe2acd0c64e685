/*
 * Checks the YAML reader and emitter against each other: a document is parsed, emitted and parsed
 * again, and both trees are reduced to a string by shape and compared. Exact output is pinned only
 * for scalars that need quoting and for the empty mapping. Input that is not a single mapping must
 * be refused.
 */
#include "config_writer/yaml_doc.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Kind, tag resolution and value of every node, in document order: what a
// reader of the file sees, whatever the layout.
std::string shape(const YamlNode& n) {
  std::string s;
  switch (n.kind) {
    case YamlNode::Kind::Null:
      s = '~';
      break;
    case YamlNode::Kind::Alias:
      // An alias is recorded by name and not followed, so an emitter that expanded it into a copy
      // would be noticed.
      s = '*';
      s += n.value;
      break;
    case YamlNode::Kind::Scalar:
      // "?" marks a plain scalar and "!" a quoted one, so 5 gives plain:5 and "5" gives str:5.
      // Losing the quotes shows up as a difference.
      s = n.tag == "?" ? "plain" : n.tag == "!" ? "str" : n.tag;
      s.append(":").append(n.value);
      break;
    case YamlNode::Kind::Sequence:
      s = '[';
      break;
    case YamlNode::Kind::Map:
      s = '{';
      break;
  }
  if (!n.anchor.empty()) s = std::string("&").append(n.anchor).append(" ").append(s);
  if (n.kind == YamlNode::Kind::Map || n.kind == YamlNode::Kind::Sequence) {
    if (n.tag != "?") s += "tag=" + n.tag + " ";
    for (const auto& c : n.children) s += shape(c) + ",";
    s += n.kind == YamlNode::Kind::Map ? "}" : "]";
  }
  return s;
}

TEST(YamlDoc, EmitReadsBackAsTheSameDocument) {
  const char* docs[] = {
      "a: -5\nb: \"- x\"\nc: '#not comment'\nd: a#b\ne: 'x: y'\nf: \"\"\ng: ' lead'\n",
      "k: !!str 5\nt: !custom {x: 1}\nn: !!int \"7\"\ns: !<tag:example.test,2024:x> v\n",
      "list:\n- - 1\n  - 2\n- &item {a: 1, b: [x, {c: d}]}\n- *item\n- []\n- {}\n",
      "multi: |\n  line one\n  line two\nfolded: >\n  a\n  b\nplain: one\n  two\n",
      "? [a, b]\n: seq key\n? {x: 1}\n: map key\n&k anchored: key\n*k : alias key\n",
      "ctl: \"\\t\\x01\\x7f\\u0085\\u2028\\ufeff\\\\\\\"\"\nuni: 中文 ✨\n\"quoted key\": 1\n",
      "e1:\ne2: ~\ne3: null\n\"...\": y\n? \"\"\n: empty key\n",
      "a:b: c\nurl: http://x:80/p?q=1#f\ntrue: yes\non: off\n0x1F: 1e3\n",
  };
  for (const char* doc : docs) {
    auto first = parse_yaml_mapping(doc);
    ASSERT_TRUE(first.ok()) << doc << "\n" << first.error();
    std::string emitted = emit_yaml(*first);
    auto again = parse_yaml_mapping(emitted);
    ASSERT_TRUE(again.ok()) << emitted << "\n" << again.error();
    EXPECT_EQ(shape(*again), shape(*first)) << emitted;
    // Emitting must settle after one round, or repeated saves would keep changing the file.
    EXPECT_EQ(emit_yaml(*again), emitted);
  }
}

// A plain scalar that cannot be written plain again (a folded blank line, a
// document marker) comes back quoted, and so still as the same text.
TEST(YamlDoc, UnwritablePlainScalarsStayText) {
  // The blank line folds to one line feed, giving "one two\nthree".
  auto doc = parse_yaml_mapping("a: one\n  two\n\n  three\n---x: 1\n");
  ASSERT_TRUE(doc.ok());
  std::string emitted = emit_yaml(*doc);
  EXPECT_EQ(emitted, "a: \"one two\\nthree\"\n\"---x\": 1\n");
}

TEST(YamlDoc, RefusesWhatIsNotOneMapping) {
  for (const char* doc :
       {"a: 1\n---\nb: 2\n", "# c\n", "---\n", "- a\n", "plain\n", "a: [\n", "a: *missing\n"})
    EXPECT_FALSE(parse_yaml_mapping(doc).ok()) << doc;
  // White space alone is an empty mapping, whereas a lone comment is refused above.
  auto empty = parse_yaml_mapping(" \n\t\u3000");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(emit_yaml(*empty), "{}\n");
}

}  // namespace
}  // namespace tarnwick
