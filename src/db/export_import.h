#pragma once
// The configuration as one JSON document: providers with their keys, the tools'
// provider rows and active providers, MCP servers and their tool links. Chat,
// usage, templates, settings, the detection cache and the skill log stay out.
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

class Database;

// The export document: app "tarnwick-cn", exported_at (RFC 3339 UTC from
// `clock`), the arrays mcp_server_tools, mcp_servers, providers,
// tool_active_providers and tool_provider_configs in SQLite's row order, and
// version "1.0"; members sorted by name at every level. A row that cannot be
// read is left out; a failing step ends its array and keeps the rows before it.
Result<json> build_config_export(Database& db, const Clock& clock = system_clock());

// The export document as text, indented by two spaces per level.
Result<std::string> export_all_configs(Database& db, const Clock& clock = system_clock());

// Writes a document back. A bare array is read as {"tool_configs": array}; any
// other non-object carries nothing. Unless `merge`, first clears links,
// servers, tool-provider rows, every tool's active provider and every provider
// outside a fixed list of sixteen ids. Foreign-key enforcement is off for the
// import (so that replacing a server keeps its links) and on again on every
// exit. Clearing and writing happen in one transaction: a failed import changes
// nothing. Answers the summary {active_mappings, configs, mcp_servers,
// mcp_tools, message, ok: true, providers}, or the first failure's text.
Result<json> apply_config_import(Database& db, const json& data, bool merge);

// What the import command answers: apply_config_import's summary.
Result<json> import_all_configs(Database& db, const json& data, bool merge);

}  // namespace tarnwick
