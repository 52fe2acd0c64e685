// Reading goes through a strict YAML 1.2 parser: a file that the user's tool
// would refuse must be refused here too, not guessed at and written back with
// the user's text changed (a lenient reader turns a stray "top2" line into
// "top2: null" and closes an unclosed quote).
#include <libfyaml.h>

#include <set>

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

std::string at_text(int line, int column) {
  return "YAML 语法错误（第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列）";
}

bool is_null_text(const std::string& s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Builds the tree from the parser's events. Collections are kept on a stack of
// their own and moved into their parent when they end, so no pointer into a
// growing vector is ever held.
class TreeBuilder {
 public:
  std::vector<YamlNode> documents;
  size_t started = 0;

  // An error text, or "" to go on.
  std::string on(fy_event* e) {
    switch (e->type) {
      case FYET_DOCUMENT_START:
        ++started;
        have_root_ = false;
        anchors_.clear();
        return {};
      case FYET_DOCUMENT_END:
        documents.push_back(have_root_ ? std::move(root_) : YamlNode{});
        return {};
      case FYET_SCALAR:
        scalar(e->scalar);
        return {};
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
        open(YamlNode::Kind::Map, e->mapping_start.anchor, e->mapping_start.tag);
        return {};
      case FYET_SEQUENCE_START:
        open(YamlNode::Kind::Sequence, e->sequence_start.anchor, e->sequence_start.tag);
        return {};
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END:
        close();
        return {};
      default:
        return {};
    }
  }

 private:
  void scalar(const fy_event_scalar_data& d) {
    YamlNode n;
    n.value = token_text(d.value);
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
  }
  void name_anchor(YamlNode& n, fy_token* anchor) {
    if (!anchor) return;
    n.anchor = token_text(anchor);
    anchors_.insert(n.anchor);
  }
  void open(YamlNode::Kind kind, fy_token* anchor, fy_token* tag) {
    YamlNode n;
    n.kind = kind;
    n.tag = tag ? token_text(tag) : "?";
    name_anchor(n, anchor);
    stack_.push_back(std::move(n));
  }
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

  std::vector<YamlNode> stack_;
  YamlNode root_;
  bool have_root_ = false;
  std::set<std::string> anchors_;
};

struct Parser {
  fy_diag* diag = nullptr;
  fy_parser* parser = nullptr;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  Parser() {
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
  ~Parser() {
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
  Parser p;
  if (!p.parser) return Err("无法创建 YAML 解析器");
  if (fy_parser_set_string(p.parser, text.data(), text.size()) != 0)
    return Err("无法创建 YAML 解析器");
  TreeBuilder builder;
  while (fy_event* e = fy_parser_parse(p.parser)) {
    std::string error = builder.on(e);
    fy_parser_event_free(p.parser, e);
    if (!error.empty()) return Err(error);
    if (builder.started > 1) return Err("文件含有多个 YAML 文档");
  }
  if (fy_parser_get_stream_error(p.parser)) return Err(p.first_error());
  if (builder.documents.size() != 1 || !is_plain_map(builder.documents.front()))
    return Err("顶层不是 YAML 映射");
  return std::move(builder.documents.front());
}

}  // namespace tarnwick
