/*
 * Turns the provider, tool and MCP server tables into one JSON document and writes such a document
 * back. An export reads its tables under a single hold of the store's lock, so no other store
 * operation changes them half-way. An import walks kTableImports in order inside one transaction
 * with foreign keys off; each importer hands its rows to each_row, which stops at the first SQLite
 * failure. That error leaves the transaction uncommitted, so it rolls back, and only then does
 * ForeignKeysBackOn restore enforcement. ImportCounts travels through the importers and ends up in
 * the summary.
 */
#include "db/export_import.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "common/time_format.h"
#include "db/bind.h"
#include "db/database.h"
#include "db/row_readers.h"
#include "provider_catalogue/provider_catalogue.h"

namespace tarnwick {
namespace {

// Reads a whole query into an array through one export reader. Unreadable rows
// are skipped; a step that fails ends the array with what was read before it.
json collect(SQLite::Database& c, const char* sql,
             Result<json> (*reader)(const SQLite::Statement&)) {
  SQLite::Statement q(c, sql);  // a prepare failure ends the export
  json out = json::array();
  try {
    while (q.executeStep()) {
      auto row = reader(q);
      if (row) out.push_back(std::move(*row));
    }
  } catch (const SQLite::Exception&) {
  }
  return out;
}

// Member readers for an imported element, which may be anything: a member of
// the wrong kind, and every member of a non-object, takes the default.
std::string text_or(const json& el, const char* key, const std::string& fallback) {
  const json* v = json_member(el, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

// Keeps "no text given" apart from an empty text, for the nullable columns and for the legacy
// import, which acts only when a text is there.
std::optional<std::string> text_or_null(const json& el, const char* key) {
  const json* v = json_member(el, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// Only a JSON true or false counts: a 1 or a "true" in the document takes the fallback.
bool flag_or(const json& el, const char* key, bool fallback) {
  const json* v = json_member(el, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// The low 32 bits of an integer that fits in i64, read as signed; 0 otherwise.
int32_t sort_order_of(const json& el) {
  const json* v = json_member(el, "sort_order");
  if (!v || !v->is_number_integer()) return 0;
  int64_t n = 0;
  // An unsigned value above the int64 maximum has to be caught before the cast, which would turn
  // it negative; 9223372036854775808 gives 0.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
    n = static_cast<int64_t>(u);
  } else {
    n = v->get<int64_t>();
  }
  // Going through unsigned types keeps just the low 32 bits: 4294967297 (2^32 + 1) becomes 1, and
  // 4294967295 becomes -1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n)));
}

const json& array_member(const json& data, const char* key) {
  // Static because the function returns a reference, which must outlive the call. A table that is
  // absent or not an array therefore imports as zero rows.
  static const json empty = json::array();
  const json* v = json_member(data, key);
  return v && v->is_array() ? *v : empty;
}

// Runs one element's statement; a failure becomes the import's answer with the
// element's own prefix.
template <class F>
std::optional<std::string> try_step(const std::string& prefix, F&& f) {
  // Only SQLite's exceptions are turned into text here. Another kind passes through to with_lock,
  // which poisons the store.
  try {
    f();
    return std::nullopt;
  } catch (const SQLite::Exception& e) {
    return prefix + e.what();
  }
}

// Turns enforcement back on whichever way the import leaves; declared before the
// transaction so that it runs after the rollback (the pragma is a no-op inside a
// transaction).
struct ForeignKeysBackOn {
  SQLite::Database& c;
  bool done = false;
  ~ForeignKeysBackOn() {
    if (done) return;
    try {
      c.exec("PRAGMA foreign_keys = ON");
    } catch (const SQLite::Exception&) {
    }
  }
};

// The ids are the catalogue's own, never the imported document's, so they are
// written into the statement as they stand.
const std::string& kept_providers_delete() {
  // Built once, on the first call. With kept ids a and b the list grows from 'a' to 'a','b', and
  // the statement ends in NOT IN ('a','b').
  static const std::string sql = [] {
    std::string list;
    for (const std::string& id : import_kept_provider_ids())
      list += (list.empty() ? "'" : ",'") + id + "'";
    return "DELETE FROM providers WHERE id NOT IN (" + list + ")";
  }();
  return sql;
}

// Empties what a replacing import is about to fill. Enforcement is off by then, so deleting a
// server does not cascade and the links need their own DELETE. The cli_tools rows stay and only
// lose their active provider, because the import updates tools and never inserts them.
void clear_imported_tables(SQLite::Database& c) {
  for (const char* sql :
       {"DELETE FROM mcp_server_tools", "DELETE FROM mcp_servers",
        "DELETE FROM tool_provider_configs", "UPDATE cli_tools SET active_provider_id = NULL"}) {
    c.exec(sql);
  }
  c.exec(kept_providers_delete());
}

// Counts elements handled, not rows changed: two elements with the same id count twice though the
// later one replaces the earlier. Both the current and the legacy tool configurations add to
// configs.
struct ImportCounts {
  uint32_t providers = 0;
  uint32_t configs = 0;
  uint32_t active_mappings = 0;
  uint32_t mcp_servers = 0;
  uint32_t mcp_tools = 0;
};

// Each element's statement runs on its own; the first failure ends the import
// with the element's prefix.
template <class Prefix, class Write>
Status each_row(const json& rows, Prefix prefix, Write write) {
  for (const json& el : rows) {
    // The prefix is built before the write, so it can name the failing element: a provider with id
    // p1 answers "导入 provider p1 失败: " followed by SQLite's text.
    if (auto failed = try_step(prefix(el), [&] { write(el); })) return Err(*failed);
  }
  return {};
}

// A plain UPDATE: a tool id that cli_tools does not hold changes nothing and is no error.
void set_active_provider(SQLite::Database& c, const std::string& tool_id,
                         const std::string& provider_id) {
  SQLite::Statement q(c, "UPDATE cli_tools SET active_provider_id = ?1 WHERE id = ?2");
  bind_text(q, 1, provider_id);
  bind_text(q, 2, tool_id);
  q.exec();
}

Status import_providers(SQLite::Database& c, const json& rows, ImportCounts& n) {
  return each_row(
      rows, [](const json& el) { return "导入 provider " + text_or(el, "id", "") + " 失败: "; },
      [&](const json& el) {
        // REPLACE deletes the old row and inserts a new one, so nothing of the old row survives: a
        // member missing from the element takes the default given here, and a column not listed
        // takes the schema's default.
        SQLite::Statement q(c,
                            "INSERT OR REPLACE INTO providers (id, name, base_url, api_key, icon, "
                            "category, enabled, sort_order, updated_at) VALUES "
                            "(?1,?2,?3,?4,?5,?6,?7,?8,datetime('now'))");
        bind_text(q, 1, text_or(el, "id", ""));
        bind_text(q, 2, text_or(el, "name", ""));
        bind_text(q, 3, text_or(el, "base_url", ""));
        bind_opt_text(q, 4, text_or_null(el, "api_key"));
        bind_text(q, 5, text_or(el, "icon", ""));
        bind_text(q, 6, text_or(el, "category", "custom"));
        bind_flag(q, 7, flag_or(el, "enabled", true));
        q.bind(8, sort_order_of(el));
        q.exec();
        ++n.providers;
      });
}

Status import_tool_provider_configs(SQLite::Database& c, const json& rows, ImportCounts& n) {
  return each_row(
      rows, [](const json&) { return std::string("导入 tool_provider_config 失败: "); },
      [&](const json& el) {
        SQLite::Statement q(c,
                            "INSERT OR REPLACE INTO tool_provider_configs (tool_id, provider_id, "
                            "model_mapping, active) VALUES (?1,?2,?3,?4)");
        bind_text(q, 1, text_or(el, "tool_id", ""));
        bind_text(q, 2, text_or(el, "provider_id", ""));
        // The mapping is expected as a string that holds JSON, and its content is not parsed here.
        // A mapping given as a JSON object is not a string, so it is stored as "{}".
        bind_text(q, 3, text_or(el, "model_mapping", "{}"));
        bind_flag(q, 4, flag_or(el, "active", false));
        q.exec();
        ++n.configs;
      });
}

// Touches cli_tools only, after the providers have been written, so the ids it sets can name
// providers from the same document.
Status import_tool_active_providers(SQLite::Database& c, const json& rows, ImportCounts& n) {
  return each_row(
      rows, [](const json&) { return std::string("导入 active_provider 失败: "); },
      [&](const json& el) {
        set_active_provider(c, text_or(el, "tool_id", ""), text_or(el, "active_provider_id", ""));
        ++n.active_mappings;  // also when no tool row matched
      });
}

Status import_mcp_servers(SQLite::Database& c, const json& rows, ImportCounts& n) {
  return each_row(
      rows, [](const json& el) { return "导入 mcp_server " + text_or(el, "id", "") + " 失败: "; },
      [&](const json& el) {
        SQLite::Statement q(c,
                            "INSERT OR REPLACE INTO mcp_servers (id, name, transport, command, "
                            "args, url, env, headers, enabled, updated_at) VALUES "
                            "(?1,?2,?3,?4,?5,?6,?7,?8,?9,datetime('now'))");
        bind_text(q, 1, text_or(el, "id", ""));
        bind_text(q, 2, text_or(el, "name", ""));
        bind_text(q, 3, text_or(el, "transport", "stdio"));
        bind_opt_text(q, 4, text_or_null(el, "command"));
        // Like env and headers, args is read as a string; a JSON array or object in its place
        // counts as absent.
        bind_opt_text(q, 5, text_or_null(el, "args"));
        bind_opt_text(q, 6, text_or_null(el, "url"));
        bind_opt_text(q, 7, text_or_null(el, "env"));
        bind_opt_text(q, 8, text_or_null(el, "headers"));
        bind_flag(q, 9, flag_or(el, "enabled", true));
        q.exec();
        ++n.mcp_servers;
      });
}

// The older export form: one element per tool, with its active provider.
Status import_legacy_tool_configs(SQLite::Database& c, const json& rows, ImportCounts& n) {
  return each_row(
      rows, [](const json&) { return std::string("导入旧版 active_provider 失败: "); },
      [&](const json& el) {
        // An element without a text here leaves the tool's active provider alone but still counts
        // as a configuration. For one element with an active provider and one without, configs
        // grows by 2 and active_mappings by 1.
        if (auto active = text_or_null(el, "active_provider_id")) {
          set_active_provider(c, text_or(el, "tool_id", ""), *active);
          ++n.active_mappings;
        }
        ++n.configs;
      });
}

Status import_mcp_server_tools(SQLite::Database& c, const json& rows, ImportCounts& n) {
  return each_row(
      rows, [](const json&) { return std::string("导入 mcp_server_tool 失败: "); },
      [&](const json& el) {
        SQLite::Statement q(c,
                            "INSERT OR REPLACE INTO mcp_server_tools (mcp_server_id, tool_id, "
                            "enabled) VALUES (?1,?2,?3)");
        bind_text(q, 1, text_or(el, "mcp_server_id", ""));
        bind_text(q, 2, text_or(el, "tool_id", ""));
        // A link with no enabled flag counts as enabled, unlike the active flag of a tool's
        // provider configuration, which defaults to false.
        bind_flag(q, 3, flag_or(el, "enabled", true));
        q.exec();
        ++n.mcp_tools;
      });
}

// In this order: links and active providers name rows written before them.
constexpr std::pair<const char*, Status (*)(SQLite::Database&, const json&, ImportCounts&)>
    kTableImports[] = {
        {"providers", &import_providers},
        {"tool_provider_configs", &import_tool_provider_configs},
        {"tool_active_providers", &import_tool_active_providers},
        {"mcp_servers", &import_mcp_servers},
        {"tool_configs", &import_legacy_tool_configs},
        {"mcp_server_tools", &import_mcp_server_tools},
};

// Reached only after the commit, so ok is true without a check; a failed import answers an error
// and no summary.
json import_summary(const ImportCounts& n) {
  json summary = json::object();
  summary["active_mappings"] = n.active_mappings;
  summary["configs"] = n.configs;
  summary["mcp_servers"] = n.mcp_servers;
  summary["mcp_tools"] = n.mcp_tools;
  summary["providers"] = n.providers;
  summary["ok"] = true;
  summary["message"] = "导入完成: " + std::to_string(n.providers) + " 个供应商, " +
                       std::to_string(n.configs) + " 个工具配置, " +
                       std::to_string(n.active_mappings) + " 个激活映射, " +
                       std::to_string(n.mcp_servers) + " 个 MCP 服务器, " +
                       std::to_string(n.mcp_tools) + " 个 MCP 工具";
  return summary;
}

}  // namespace

Result<json> build_config_export(Database& db, const Clock& clock) {
  return db.with_lock([&](SQLite::Database& c) -> json {
    json doc = json::object();
    // A failure to prepare one of these queries escapes collect and becomes the answer of the
    // whole export, while a failure in stepping only shortens that table's array.
    doc["providers"] = collect(c,
                               "SELECT id, name, base_url, api_key, api_key_signup_url, icon, "
                               "category, enabled, sort_order FROM providers",
                               &export_provider_row);
    doc["tool_provider_configs"] =
        collect(c, "SELECT tool_id, provider_id, model_mapping, active FROM tool_provider_configs",
                &export_tool_provider_config_row);
    // Tools without an active provider are left out. A replacing import first sets the column to
    // NULL for each tool, so their state still comes back.
    doc["tool_active_providers"] = collect(
        c, "SELECT id, active_provider_id FROM cli_tools WHERE active_provider_id IS NOT NULL",
        &export_tool_active_provider_row);
    doc["mcp_servers"] = collect(c,
                                 "SELECT id, name, transport, command, args, url, env, headers, "
                                 "enabled FROM mcp_servers",
                                 &export_mcp_server_row);
    doc["mcp_server_tools"] =
        collect(c, "SELECT mcp_server_id, tool_id, enabled FROM mcp_server_tools",
                &export_mcp_server_tool_row);
    doc["app"] = "tarnwick-cn";
    doc["exported_at"] = rfc3339_utc(clock.now());
    doc["version"] = "1.0";
    return doc;
  });
}

Result<std::string> export_all_configs(Database& db, const Clock& clock) {
  auto doc = build_config_export(db, clock);
  if (!doc) return Err(doc.error());
  // Runs after the lock is released, so other store operations do not wait while the text is
  // built.
  return dump_json(*doc, 2);
}

Result<json> apply_config_import(Database& db, const json& input, bool merge) {
  return db.with_lock([&](SQLite::Database& c) -> Result<json> {
    // Works on a copy because the input is const and may need wrapping. A bare array is the older
    // form: [x] becomes {"tool_configs": [x]}, and the other importers then find no rows.
    json data = input;
    if (input.is_array()) {
      data = json::object();
      data["tool_configs"] = input;
    }

    // Off for the whole import: with enforcement on, replacing a server row
    // would cascade-delete its links.
    c.exec("PRAGMA foreign_keys = OFF");
    ForeignKeysBackOn restore{c};
    // One transaction, so that a failure part-way leaves the store as it was
    // rather than cleared.
    SQLite::Transaction tx(c);

    // A merge skips the clearing, so rows the document does not mention stay and those with the
    // same key are replaced. The clearing belongs inside the transaction, where a later failure
    // undoes it.
    if (!merge) clear_imported_tables(c);
    ImportCounts n;
    for (const auto& [key, write_rows] : kTableImports) {
      // Returning here skips the commit. The transaction's destructor then rolls back the clearing
      // and the tables already written.
      if (auto st = write_rows(c, array_member(data, key), n); !st) return Err(st.error());
    }

    tx.commit();
    c.exec("PRAGMA foreign_keys = ON");
    restore.done = true;
    return import_summary(n);
  });
}

Result<json> import_all_configs(Database& db, const json& data, bool merge) {
  return apply_config_import(db, data, merge);
}

}  // namespace tarnwick
