#include "config_writer/tool_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "common/fs.h"
#include "common/json.h"
#include "common/utf8.h"
#include "config_writer/config_file.h"
#include "config_writer/yaml_doc.h"
#include "config_writer/yaml_splice.h"
#include "platform/paths.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// The object at `key`; a member of another kind gives way to a new object,
// which then holds only what the program puts there.
json& object_member(json& parent, const char* key) {
  json& m = parent[key];
  if (!m.is_object()) m = json::object();
  return m;
}

std::string toml_basic_string(const std::string& raw) {
  static const char* hex = "0123456789ABCDEF";
  // TOML requires UTF-8; a value that is not cannot be a working key or URL, and
  // writing it raw would make the whole file unreadable.
  std::string s = is_valid_utf8(raw) ? raw : utf8_lossy(raw);
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Status write_hermes(const fs::path& path, const std::string& base_url, const std::string& api_key) {
  std::string text;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return Err("读取配置文件失败 " + path.string() + ": " + bytes.error());
    text = std::move(*bytes);
  }
  std::string prefix = "解析配置文件失败 " + path.string() + ": ";
  if (!is_valid_utf8(text)) return Err(prefix + "内容不是有效的 UTF-8");
  auto parsed = parse_yaml_mapping(text);
  if (!parsed) return Err(prefix + parsed.error());
  YamlNode root = std::move(*parsed);

  YamlNode* providers = root.find("providers");
  if (providers && providers->kind == YamlNode::Kind::Alias) {
    // Editing through an alias would change every other user of the anchor;
    // this member gets its own copy of the mapping instead.
    const YamlNode* target = resolve_alias(root, *providers);
    if (target && target->is_map()) {
      YamlNode copy = *target;
      copy.anchor.clear();
      *providers = std::move(copy);
    }
  }
  if (!providers) {
    providers = &root.append("providers", YamlNode::map());
  } else if (!providers->is_map()) {
    *providers = YamlNode::map();
  }
  auto set = [&](const char* key, std::string value) {
    if (YamlNode* v = providers->find(key)) {
      std::string anchor = std::move(v->anchor);
      *v = YamlNode::text(std::move(value));
      // Keep an anchor that aliases elsewhere in the file refer to.
      v->anchor = std::move(anchor);
    } else {
      providers->append(key, YamlNode::text(std::move(value)));
    }
  };
  auto valid = [](const std::string& s) { return is_valid_utf8(s) ? s : utf8_lossy(s); };
  const std::string url = valid(base_url);
  const std::string key = valid(api_key);
  set("base_url", url);
  set("api_key", key);
  if (!providers->find("model")) providers->append("model", YamlNode::text(""));
  // The user's own text is edited in place where that is sound, so that their
  // comments and layout survive; otherwise the tree is written anew.
  if (auto spliced = splice_provider_members(text, url, key, root))
    return write_config_file(path, *spliced);
  return write_config_file(path,
                           with_line_ends(emit_yaml(root), text.find("\r\n") != std::string::npos));
}

}  // namespace

std::string gemini_settings_toml(const std::string& base_url, const std::string& api_key) {
  return "[general]\n# Tarnwick CN - 自动配置\napi_endpoint = " + toml_basic_string(base_url) +
         "\napi_key = " + toml_basic_string(api_key) + "\n";
}

Status write_tool_provider_config(const std::string& tool_id, const std::string& base_url,
                                  const std::string& api_key, const Env& env) {
  if (api_key.empty()) return Err("API Key 为空，无法写入配置");
  const ToolRow* row = find_tool(tool_id);
  if (!row || row->config_file.empty()) return Err("未知工具: " + tool_id);
  auto home = home_dir(env);
  if (!home) return Err(kNoHomeText);
  const fs::path file = *home / row->config_file;

  if (tool_id == "codex") {
    return update_json_file(file, [&](json& o) {
      o["api_key"] = api_key;
      o["base_url"] = base_url;
    });
  }
  if (tool_id == "opencode") {
    return update_json_file(file, [&](json& o) {
      json& p = object_member(o, "provider");
      p["name"] = "custom";
      p["base_url"] = base_url;
      p["api_key"] = api_key;
    });
  }
  if (tool_id == "openclaw") {
    return update_json_file(file, [&](json& o) {
      json& d = object_member(object_member(o, "providers"), "default");
      d["baseURL"] = base_url;
      d["apiKey"] = api_key;
    });
  }
  if (tool_id == "qoder-cli") {
    return update_json_file(file, [&](json& o) { o["personal_access_token"] = api_key; });
  }
  if (tool_id == "gemini-cli") {
    return write_config_file(file, gemini_settings_toml(base_url, api_key));
  }
  if (tool_id == "hermes-agent") {
    return write_hermes(file, base_url, api_key);
  }
  // A row with a file but no writer here must not fall through to another
  // tool's members.
  if (tool_id != "claude-code") return Err("未知工具: " + tool_id);
  // settings.json first; a failure there leaves .claude.json alone.
  Status settings = update_json_file(file, [&](json& o) {
    json& e = object_member(o, "env");
    e["ANTHROPIC_BASE_URL"] = base_url;
    e["ANTHROPIC_API_KEY"] = api_key;
    json& perms = object_member(o, "permissions");
    if (!perms.contains("allow")) perms["allow"] = json::array();
    if (!perms.contains("deny")) perms["deny"] = json::array();
  });
  if (!settings) return settings;
  return update_claude_json(base_url, api_key, env);
}

}  // namespace tarnwick
