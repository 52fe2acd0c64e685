/*
 * Keeps the "mcpServers" section of a tool's JSON config file in line with the servers the
 * database lists for that tool. A sync turns those rows into a JSON section, merges it into the
 * document already on disk and writes the result back, so other top-level keys survive. The
 * section itself is replaced whole: an entry present only in the file is dropped. Reading goes the
 * other way and returns just that section.
 */
#include "mcp/mcp_config.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/fs.h"
#include "config_writer/config_file.h"
#include "db/mcp.h"
#include "platform/paths.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

const AtomicWriteTexts kWriteTexts{"创建目录失败: ", "写入临时文件失败: ", "重命名文件失败: "};

std::string unsupported_text(const std::string& tool_id) {
  return "工具 " + tool_id + " 不支持 MCP 配置";
}

Result<json> parse_config_text(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return Err(std::string("解析配置失败: ") + e.what());
  }
}

bool only_white_space(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The document a sync merges into: {} for a missing or empty file; an error for
// anything we could not give back intact.
Result<json> read_merge_target(const fs::path& path) {
  // lstat does not follow links, so a dangling link is not taken for a missing file: it goes on to
  // the read and fails there.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return json::object();
  auto text = read_file_bytes(path);
  if (!text) return Err("读取配置失败: " + text.error());
  if (only_white_space(*text)) return json::object();
  auto doc = parse_config_text(*text);
  if (!doc) return doc;
  if (!doc->is_object()) return Err("解析配置失败: 顶层不是 JSON 对象");
  return doc;
}

Status write_json(const fs::path& path, const json& doc) {
  auto text = render_config_json(doc);
  if (!text) return Err(text.error());
  return write_file_atomic(write_target_of(path), *text, kWriteTexts);
}

}  // namespace

// Nothing is returned for a missing home as well as for a tool without a config file; both callers
// report either case as an unsupported tool.
std::optional<fs::path> mcp_config_path_for_tool(const std::string& tool_id, const Env& env) {
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  const ToolRow* row = find_tool(tool_id);
  if (!row || row->mcp_file.empty()) return std::nullopt;
  return *home / row->mcp_file;
}

std::optional<json> parse_json_text(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

json build_mcp_section(const std::vector<McpServer>& servers) {
  json section = json::object();
  // These columns hold JSON text. Args of ["-y"] become an array, while a bare -y does not parse
  // and leaves the key out without failing the sync.
  auto put_parsed = [](json& obj, const char* key, const std::optional<std::string>& text) {
    if (!text) return;
    if (auto v = parse_json_text(*text)) obj[key] = std::move(*v);
  };
  for (const auto& s : servers) {
    json entry = json::object();
    if (s.transport == "stdio") {
      entry["command"] = s.command.value_or("");
      put_parsed(entry, "args", s.args);
      put_parsed(entry, "env", s.env);
    } else if (s.transport == "sse") {
      entry["type"] = "sse";
      entry["url"] = s.url.value_or("");
    } else if (s.transport == "http" || s.transport == "streamable-http") {
      entry["type"] = "streamable-http";
      entry["url"] = s.url.value_or("");
      put_parsed(entry, "headers", s.headers);
    } else {
      // An unknown transport leaves the server out of the section, and so out of the file.
      continue;
    }
    section[s.id] = std::move(entry);
  }
  return section;
}

Result<json> read_mcp_config(const std::string& tool_id, const Env& env) {
  auto path = mcp_config_path_for_tool(tool_id, env);
  if (!path) return Err(unsupported_text(tool_id));
  // Unlike in a sync, a missing or blank file is an error here.
  auto text = read_file_bytes(*path);
  if (!text) return Err("读取配置失败: " + text.error());
  auto doc = parse_config_text(*text);
  if (!doc) return doc;
  if (doc->is_object()) {
    auto it = doc->find("mcpServers");
    if (it != doc->end()) return *it;
  }
  return json::object();
}

Status sync_mcp_config(Database& db, const std::string& tool_id, const Env& env) {
  auto servers = get_tool_mcp_servers(db, tool_id);
  if (!servers) return Err(servers.error());
  auto path = mcp_config_path_for_tool(tool_id, env);
  if (!path) return Err(unsupported_text(tool_id));
  auto doc = read_merge_target(*path);
  if (!doc) return Err(doc.error());
  (*doc)["mcpServers"] = build_mcp_section(*servers);

  if (const ToolRow* row = find_tool(tool_id); row && !row->mcp_mirror_file.empty()) {
    auto home = home_dir(env);
    if (!home) return Err("无 home 目录");
    fs::path settings = *home / row->mcp_mirror_file;
    std::error_code ec;
    // The mirror is updated only if it exists, never created. It is written first: if it cannot be
    // read or written, the main file stays untouched, but a later failure on the main file leaves
    // the mirror already updated.
    if (fs::exists(fs::symlink_status(settings, ec))) {
      auto extra = read_merge_target(settings);
      if (!extra) return Err(extra.error());
      (*extra)["mcpServers"] = (*doc)["mcpServers"];
      if (auto st = write_json(settings, *extra); !st) return st;
    }
  }
  return write_json(*path, *doc);
}

}  // namespace tarnwick
