#pragma once
// The "mcpServers" section of the tools that read MCP servers from a JSON file
// of their own. Only that member is ever replaced; the rest of a file comes
// back as it was read (with every object's keys sorted). A file that exists but
// cannot be read as a JSON object is never overwritten.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/json.h"
#include "common/result.h"
#include "db/records.h"

namespace tarnwick {

class Database;

// The tool's mcp_file under the home folder (~/.codex/config.json,
// ~/.claude.json, ~/.opencode/config.json, ~/.openclaw/config.json); none for
// every other tool or without a home folder.
std::optional<std::filesystem::path> mcp_config_path_for_tool(const std::string& tool_id,
                                                              const Env& env = process_env());

// None when the text is not exactly one JSON value.
std::optional<json> parse_json_text(const std::string& text);

// One member per server, keyed by id, built by transport (compared exactly):
// stdio {command, args?, env?}; sse {type, url}; http and streamable-http
// {type "streamable-http", url, headers?}; any other transport is left out.
json build_mcp_section(const std::vector<McpServer>& servers);

// The value of "mcpServers" ({} when the file has none or is not an object).
// Errors: "工具 {} 不支持 MCP 配置", "读取配置失败: {}", "解析配置失败: {}".
Result<json> read_mcp_config(const std::string& tool_id, const Env& env = process_env());

// Writes the tool's linked, enabled servers into its file (and into its
// mcp_mirror_file, ~/.claude/settings.json for claude-code, when that exists).
// Both files are read and checked before either is written.
Status sync_mcp_config(Database& db, const std::string& tool_id, const Env& env = process_env());

}  // namespace tarnwick
