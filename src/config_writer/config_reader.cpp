/*
 * Answers what a tool's file says about its provider by scanning the raw text for quoted names,
 * and lists the files that a switch writes. For one tool, the catalogue row gives the file,
 * several member names are tried for each field, and the key is masked before it enters the
 * summary. The listing only joins catalogue paths to the home folder. Both results become JSON
 * with null for a missing value.
 */
#include "config_writer/config_reader.h"

#include <sys/stat.h>

#include "common/fs.h"
#include "common/utf8.h"
#include "platform/paths.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {

namespace {

ojson opt_json(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

bool in_value_run(char32_t c) {
  return c == '-' || c == '_' || c == ':' || c == '/' || is_unicode_alphabetic(c) ||
         is_unicode_numeric(c);
}

// The order of the names is their priority, wherever they stand in the text. A name whose value
// cannot be read, such as "provider": {, yields nothing, and the next name is tried.
std::optional<std::string> first_value(std::string_view content,
                                       std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (auto v = read_config_value(content, n)) return v;
  return std::nullopt;
}

}  // namespace

ojson to_json(const ToolApiSummary& s) {
  ojson j = ojson::object();
  j["tool_id"] = s.tool_id;
  j["tool_name"] = s.tool_name;
  j["provider_name"] = opt_json(s.provider_name);
  j["base_url"] = opt_json(s.base_url);
  j["api_key_masked"] = opt_json(s.api_key_masked);
  return j;
}

ojson to_json(const ToolConfigInfo& c) {
  ojson j = ojson::object();
  j["tool_id"] = c.tool_id;
  j["tool_name"] = c.tool_name;
  j["config_path"] = c.config_path;
  j["config_type"] = c.config_type;
  j["base_url"] = opt_json(c.base_url);
  j["api_key"] = opt_json(c.api_key);
  j["provider_name"] = opt_json(c.provider_name);
  return j;
}

std::optional<std::string> read_config_value(std::string_view content, std::string_view name) {
  std::string needle = "\"";
  needle.append(name).append("\":");
  size_t at = content.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  // Decoded to code points so that the white space and letter tests see whole characters, not
  // single bytes.
  std::u32string rest = utf8_to_u32(content.substr(at + needle.size()));
  size_t i = 0;
  while (i < rest.size() && (rest[i] == ':' || is_unicode_white_space(rest[i]))) ++i;
  if (i == rest.size()) return std::nullopt;
  if (rest[i] == '"') {
    size_t end = rest.find(U'"', i + 1);
    if (end == std::u32string::npos) return std::nullopt;
    return u32_to_utf8(std::u32string_view(rest).substr(i + 1, end - i - 1));
  }
  size_t end = i;
  while (end < rest.size() && in_value_run(rest[end])) ++end;
  // An opening brace or bracket makes an empty run, which counts as no value.
  if (end == i) return std::nullopt;
  return u32_to_utf8(std::u32string_view(rest).substr(i, end - i));
}

std::string mask_api_key(std::string_view key) {
  std::u32string chars = utf8_to_u32(key);
  // Eight characters or fewer would be shown in full by the two four-character ends. Counting code
  // points keeps a cut from splitting a character: "abcdefghi" gives "abcd...fghi".
  if (chars.size() <= 8) return "****";
  std::u32string_view v(chars);
  return u32_to_utf8(v.substr(0, 4)) + "..." + u32_to_utf8(v.substr(v.size() - 4));
}

std::optional<ToolApiSummary> get_current_tool_config(const std::string& tool_id, const Env& env) {
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  const ToolRow* row = find_tool(tool_id);
  if (!row || row->read_file.empty()) return std::nullopt;
  ToolApiSummary s{tool_id, row->name, std::nullopt, std::nullopt, std::nullopt};
  std::filesystem::path path = *home / row->read_file;
  struct stat st {};
  // A failed stat still returns the tool's id and name, while a file that is there but unreadable
  // or not UTF-8 returns nothing.
  if (::stat(path.c_str(), &st) != 0) return s;
  auto bytes = read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  const std::string& content = *bytes;
  s.provider_name = first_value(content, {"provider", "provider_id"});
  s.base_url = first_value(content, {"api_base", "base_url"});
  auto key =
      first_value(content, {"api_key", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_API_KEY"});
  if (key) s.api_key_masked = mask_api_key(*key);
  return s;
}

std::vector<ToolConfigInfo> get_all_tool_configs(const Env& env) {
  std::vector<ToolConfigInfo> out;
  auto home = home_dir(env);
  if (!home) return out;
  // The files a switch writes, so that the listing shows where a switch went.
  for (const auto& t : tool_rows())
    if (!t.config_file.empty())
      out.push_back({t.id, t.name, (*home / t.config_file).string(), t.config_type, std::nullopt,
                     std::nullopt, std::nullopt});
  return out;
}

}  // namespace tarnwick
