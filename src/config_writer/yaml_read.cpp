// A file is read by two parsers and taken only when both read it alike. The
// strict one (libfyaml) refuses what YAML forbids, so that a file the user's
// tool would refuse is never guessed at and written back with the user's text
// changed (a lenient reader turns a stray "top2" line into "top2: null" and
// closes an unclosed quote). Each of the two misreads a few valid or invalid
// forms that the other reads right (nested explicit keys, runs of '' in a
// single-quoted text, a bare word below an empty value), and a rewrite from a
// misreading would change the user's data.
#include <libfyaml.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <set>
#include <sstream>

#include "common/utf8.h"
#include "config_writer/yaml_doc.h"

namespace tarnwick {

namespace {

std::string token_text(fy_token* t) {
  if (!t) return {};
  size_t len = 0;
  const char* s = fy_token_get_text(t, &len);
  return s ? std::string(s, len) : std::string();
}

// A scalar's content is read chunk by chunk: the library's one-piece text of a
// scalar in many chunks leaks its chunk list.
bool scalar_text(fy_token* t, std::string& out) {
  out.clear();
  if (!t) return true;
  fy_token_iter* it = fy_token_iter_create(t);
  if (!it) return false;
  int err = 0;
  for (const fy_iter_chunk* c = nullptr; (c = fy_token_iter_chunk_next(it, c, &err));)
    out.append(c->str, c->len);
  fy_token_iter_destroy(it);
  return err == 0;
}

std::string at_text(int line, int column) {
  return "YAML 语法错误（第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列）";
}

bool is_null_text(const std::string& s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Collections are kept on a stack of their own and moved into their parent
// when they end, so no pointer into a growing vector is ever held. Both
// parsers' trees are built this way, so they compare alike.
class TreeStack {
 public:
  std::vector<YamlNode> documents;

 protected:
  void start_document() { have_root_ = false; }
  void end_document() { documents.push_back(have_root_ ? std::move(root_) : YamlNode{}); }
  void push(YamlNode n) { stack_.push_back(std::move(n)); }
  size_t depth() const { return stack_.size(); }
  void close() {
    YamlNode n = std::move(stack_.back());
    stack_.pop_back();
    add(std::move(n));
  }
  void add(YamlNode n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      have_root_ = true;
    } else {
      stack_.back().children.push_back(std::move(n));
    }
  }

 private:
  std::vector<YamlNode> stack_;
  YamlNode root_;
  bool have_root_ = false;
};

// Builds the tree from the parser's events.
class StrictTreeBuilder : public TreeStack {
 public:
  size_t started = 0;

  // An error text, or "" to go on.
  std::string on(fy_event* e) {
    switch (e->type) {
      case FYET_DOCUMENT_START:
        ++started;
        start_document();
        anchors_.clear();
        return {};
      case FYET_DOCUMENT_END:
        end_document();
        return {};
      case FYET_SCALAR:
        return scalar(e->scalar);
      case FYET_ALIAS: {
        YamlNode n;
        n.kind = YamlNode::Kind::Alias;
        n.value = token_text(e->alias.anchor);
        // The parser leaves this to the loader; a strict loader refuses it.
        if (!anchors_.contains(n.value)) {
          const fy_mark* m = fy_event_start_mark(e);
          return at_text(m ? m->line + 1 : 0, m ? m->column + 1 : 0) + ": 别名 *" + n.value +
                 " 没有对应的锚点";
        }
        add(std::move(n));
        return {};
      }
      case FYET_MAPPING_START:
        return open(YamlNode::Kind::Map, e->mapping_start.anchor, e->mapping_start.tag);
      case FYET_SEQUENCE_START:
        return open(YamlNode::Kind::Sequence, e->sequence_start.anchor, e->sequence_start.tag);
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END:
        close();
        return {};
      default:
        return {};
    }
  }

 private:
  std::string scalar(const fy_event_scalar_data& d) {
    YamlNode n;
    if (!scalar_text(d.value, n.value)) return "无法读取 YAML 标量";
    bool plain = !d.value || fy_token_scalar_style(d.value) == FYSS_PLAIN;
    // "?" marks an untagged plain scalar (its type follows from its text), "!"
    // an untagged quoted or block one (always a string).
    n.tag = d.tag ? token_text(d.tag) : plain ? "?" : "!";
    if (n.tag == "?" && is_null_text(n.value)) {
      n.value.clear();
    } else {
      n.kind = YamlNode::Kind::Scalar;
      n.quoted = n.tag == "!";
    }
    name_anchor(n, d.anchor);
    add(std::move(n));
    return {};
  }
  void name_anchor(YamlNode& n, fy_token* anchor) {
    if (!anchor) return;
    n.anchor = token_text(anchor);
    anchors_.insert(n.anchor);
  }
  std::string open(YamlNode::Kind kind, fy_token* anchor, fy_token* tag) {
    // The tree is walked and freed recursively; the other parser stops short of
    // this depth anyway.
    if (depth() >= kMaxDepth) return "YAML 嵌套超过 " + std::to_string(kMaxDepth) + " 层";
    YamlNode n;
    n.kind = kind;
    n.tag = tag ? token_text(tag) : "?";
    name_anchor(n, anchor);
    push(std::move(n));
    return {};
  }

  static constexpr size_t kMaxDepth = 512;
  std::set<std::string> anchors_;
};

// The same tree from the other parser's events, to hold the first one's reading
// against.
class LenientTreeBuilder final : public YAML::EventHandler, public TreeStack {
 public:
  void OnDocumentStart(const YAML::Mark&) override { start_document(); }
  void OnDocumentEnd() override { end_document(); }
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    YamlNode n;
    n.tag = "?";
    name_anchor(n, anchor);
    add(std::move(n));
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    YamlNode n;
    n.kind = YamlNode::Kind::Alias;
    auto it = names_.find(anchor);
    if (it != names_.end()) n.value = it->second;
    add(std::move(n));
  }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YamlNode n;
    n.kind = YamlNode::Kind::Scalar;
    n.tag = tag;
    n.value = value;
    // "!" is what the parser reports for a quoted or block scalar without a tag.
    n.quoted = tag == "!";
    name_anchor(n, anchor);
    add(std::move(n));
  }
  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::Sequence, tag, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::Map, tag, anchor);
  }
  void OnMapEnd() override { close(); }
  void OnAnchor(const YAML::Mark&, const std::string& name) override { pending_anchor_ = name; }

 private:
  void name_anchor(YamlNode& n, YAML::anchor_t anchor) {
    if (anchor == YAML::NullAnchor) return;
    n.anchor = pending_anchor_;
    names_[anchor] = pending_anchor_;
    pending_anchor_.clear();
  }
  void open(YamlNode::Kind kind, const std::string& tag, YAML::anchor_t anchor) {
    YamlNode n;
    n.kind = kind;
    n.tag = tag;
    name_anchor(n, anchor);
    push(std::move(n));
  }

  std::string pending_anchor_;
  std::map<YAML::anchor_t, std::string> names_;
};

struct StrictParser {
  fy_diag* diag = nullptr;
  fy_parser* parser = nullptr;
  StrictParser(const StrictParser&) = delete;
  StrictParser& operator=(const StrictParser&) = delete;
  StrictParser() {
    fy_diag_cfg dcfg;
    fy_diag_cfg_default(&dcfg);
    // Errors are collected for the message, never printed.
    dcfg.fp = nullptr;
    dcfg.output_fn = nullptr;
    dcfg.level = FYET_ERROR;
    diag = fy_diag_create(&dcfg);
    if (!diag) return;
    fy_diag_set_collect_errors(diag, true);
    fy_parse_cfg cfg{};
    cfg.flags =
        static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
    cfg.diag = diag;
    parser = fy_parser_create(&cfg);
  }
  ~StrictParser() {
    if (parser) fy_parser_destroy(parser);
    if (diag) fy_diag_destroy(diag);
  }
  std::string first_error() const {
    void* it = nullptr;
    if (fy_diag_error* e = fy_diag_errors_iterate(diag, &it))
      return at_text(e->line, e->column) + ": " + (e->msg ? e->msg : "");
    return "YAML 语法错误";
  }
};

bool is_plain_map(const YamlNode& n) {
  // A tag names another type (a set, an ordered map, the user's own); writing
  // valued members into it would change what it is.
  return n.is_map() && (n.tag == "?" || n.tag == "!" || n.tag == "tag:yaml.org,2002:map");
}

}  // namespace

Result<YamlNode> parse_yaml_mapping(std::string_view text) {
  if (trim_unicode(text).empty()) return YamlNode::map();
  StrictParser p;
  if (!p.parser) return Err("无法创建 YAML 解析器");
  if (fy_parser_set_string(p.parser, text.data(), text.size()) != 0)
    return Err("无法创建 YAML 解析器");
  StrictTreeBuilder builder;
  while (fy_event* e = fy_parser_parse(p.parser)) {
    std::string error = builder.on(e);
    fy_parser_event_free(p.parser, e);
    if (!error.empty()) return Err(error);
    if (builder.started > 1) return Err("文件含有多个 YAML 文档");
  }
  if (fy_parser_get_stream_error(p.parser)) return Err(p.first_error());
  if (builder.documents.size() != 1 || !is_plain_map(builder.documents.front()))
    return Err("顶层不是 YAML 映射");
  LenientTreeBuilder lenient;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    // Some inputs make this parser report empty documents without end.
    while (lenient.documents.size() < 2 && parser.HandleNextDocument(lenient)) {
    }
  } catch (const YAML::Exception& e) {
    return Err(e.what());
  }
  if (lenient.documents.size() != 1 ||
      !same_yaml_tree(lenient.documents.front(), builder.documents.front()))
    return Err("YAML 的含义无法确定：两个解析器的读法不一致");
  return std::move(builder.documents.front());
}

}  // namespace tarnwick
