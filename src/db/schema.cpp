/*
 * Defines the database's tables, indexes and two provider rows as numbered steps, and applies a
 * step once per database file. migrations() hands out the list, and apply_migration takes one
 * entry, asks schema_version whether it is recorded, and otherwise runs its statements and records
 * the number inside one NestedTransaction. Entries must be applied in list order, because later
 * ones alter or fill tables that earlier ones create. A failed step leaves neither its changes nor
 * its number behind, so it can be tried again.
 */
#include "db/schema.h"

#include <SQLiteCpp/Statement.h>

#include "db/catalogue.h"
#include "db/database.h"
#include "db/savepoint.h"

namespace tarnwick {
namespace {

// The two provider rows of versions 11 and 14 are fixed statements built from
// the catalogue's constants, not from any input; quoting still doubles quotes so
// that a future edit of the data cannot break the statement.
std::string sql_literal(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // A quote is written twice, which is how SQL spells one inside a literal: it's becomes
    // 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// OR IGNORE leaves an existing row with the same id as it is. Columns not named take their
// defaults, so the row starts enabled and without an api_key. The statement names
// api_key_signup_url, a column added in version 6, so it can run only after that version.
std::string provider_insert(const ProviderSeed& p) {
  return "INSERT OR IGNORE INTO providers (id, name, base_url, icon, category, sort_order, "
         "api_key_signup_url) VALUES (" +
         sql_literal(p.id) + ", " + sql_literal(p.name) + ", " + sql_literal(p.base_url) + ", " +
         sql_literal(p.icon) + ", " + sql_literal(p.category) + ", " +
         std::to_string(p.sort_order) + ", " + sql_literal(p.signup_url) + ")";
}

// A recorded version is never run again, so an edit to an old entry reaches new files but not
// those that already have its number; a change to the schema needs a new number at the end. The
// CREATE statements tolerate an existing object through IF NOT EXISTS, but ALTER TABLE ADD COLUMN
// has no such form and fails on a column that is already there. Versions 6, 7 and 15 therefore
// depend on their version row to keep them from running twice.
std::vector<Migration> build_migrations() {
  // The chat tables and token_usage_log default their times to strftime, which yields text; the
  // INTEGER affinity of the column stores it as a number, and the strict integer readers need
  // that. The other tables keep datetime text instead. SQLite enforces the foreign keys, cascading
  // deletes included, only on a connection that has switched them on.
  return {
      {1,
       {"CREATE TABLE IF NOT EXISTS providers (id TEXT PRIMARY KEY, name TEXT NOT NULL, base_url "
        "TEXT NOT NULL, api_key TEXT, icon TEXT DEFAULT '', category TEXT DEFAULT 'domestic', "
        "enabled INTEGER DEFAULT 1, sort_order INTEGER DEFAULT 0, created_at TEXT DEFAULT "
        "(datetime('now')), updated_at TEXT DEFAULT (datetime('now')))",
        "CREATE TABLE IF NOT EXISTS cli_tools (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
        "config_type TEXT NOT NULL, config_path TEXT NOT NULL, active_provider_id TEXT, enabled "
        "INTEGER DEFAULT 1, description TEXT DEFAULT '', FOREIGN KEY (active_provider_id) "
        "REFERENCES providers(id))",
        "CREATE TABLE IF NOT EXISTS tool_provider_configs (tool_id TEXT NOT NULL, provider_id TEXT "
        "NOT NULL, model_mapping TEXT DEFAULT '{}', active INTEGER DEFAULT 0, PRIMARY KEY "
        "(tool_id, provider_id), FOREIGN KEY (tool_id) REFERENCES cli_tools(id), FOREIGN KEY "
        "(provider_id) REFERENCES providers(id))",
        "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT, updated_at TEXT "
        "DEFAULT (datetime('now')))",
        "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, updated_at TEXT "
        "DEFAULT (datetime('now')))",
        "CREATE INDEX IF NOT EXISTS idx_providers_category ON providers(category)",
        "CREATE INDEX IF NOT EXISTS idx_providers_enabled ON providers(enabled)",
        "CREATE INDEX IF NOT EXISTS idx_tpc_active ON tool_provider_configs(active)"}},
      {2,
       {"CREATE TABLE IF NOT EXISTS detection_cache (tool_id TEXT PRIMARY KEY, installed INTEGER "
        "DEFAULT 0, detected_at TEXT DEFAULT (datetime('now')))"}},
      {3,
       {"CREATE TABLE IF NOT EXISTS mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
        "transport TEXT NOT NULL DEFAULT 'stdio', command TEXT, args TEXT, url TEXT, env TEXT, "
        "headers TEXT, enabled INTEGER DEFAULT 1, created_at TEXT DEFAULT (datetime('now')), "
        "updated_at TEXT DEFAULT (datetime('now')))",
        "CREATE TABLE IF NOT EXISTS mcp_server_tools (mcp_server_id TEXT NOT NULL, tool_id TEXT "
        "NOT "
        "NULL, enabled INTEGER DEFAULT 1, PRIMARY KEY (mcp_server_id, tool_id), FOREIGN KEY "
        "(mcp_server_id) REFERENCES mcp_servers(id) ON DELETE CASCADE, FOREIGN KEY (tool_id) "
        "REFERENCES cli_tools(id))",
        "CREATE INDEX IF NOT EXISTS idx_mcp_servers_enabled ON mcp_servers(enabled)"}},
      {4,
       {"CREATE TABLE IF NOT EXISTS config_templates (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
        "description TEXT DEFAULT '', tool_provider_map TEXT NOT NULL DEFAULT '{}', created_at "
        "TEXT "
        "DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')))"}},
      {5,
       {"CREATE TABLE IF NOT EXISTS usage_alerts (tool_id TEXT PRIMARY KEY, threshold_percent "
        "INTEGER DEFAULT 80, monthly_limit_tokens INTEGER DEFAULT 0, enabled INTEGER DEFAULT 1, "
        "created_at TEXT DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')))"}},
      {6, {"ALTER TABLE providers ADD COLUMN api_key_signup_url TEXT DEFAULT NULL"}},
      {7,
       {"ALTER TABLE mcp_servers ADD COLUMN pid INTEGER DEFAULT NULL",
        "ALTER TABLE mcp_servers ADD COLUMN running INTEGER DEFAULT 0"}},
      {8,
       {"CREATE TABLE IF NOT EXISTS chat_sessions (id TEXT PRIMARY KEY, tool_id TEXT NOT NULL, "
        "title TEXT NOT NULL DEFAULT '新对话', created_at INTEGER DEFAULT (strftime('%s','now')), "
        "updated_at INTEGER DEFAULT (strftime('%s','now')))",
        "CREATE TABLE IF NOT EXISTS chat_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "session_id TEXT NOT NULL, role TEXT NOT NULL, content TEXT NOT NULL, timestamp INTEGER "
        "DEFAULT (strftime('%s','now')), FOREIGN KEY (session_id) REFERENCES chat_sessions(id) ON "
        "DELETE CASCADE)",
        "CREATE INDEX IF NOT EXISTS idx_chat_sessions_tool ON chat_sessions(tool_id)",
        "CREATE INDEX IF NOT EXISTS idx_chat_messages_session ON chat_messages(session_id)"}},
      {11, {provider_insert(relay_provider_row())}},
      {13,
       {"CREATE TABLE IF NOT EXISTS token_usage_log (id INTEGER PRIMARY KEY AUTOINCREMENT, tool_id "
        "TEXT NOT NULL, session_id TEXT, model TEXT, input_tokens INTEGER DEFAULT 0, output_tokens "
        "INTEGER DEFAULT 0, total_tokens INTEGER DEFAULT 0, created_at INTEGER DEFAULT "
        "(strftime('%s','now')))",
        "CREATE INDEX IF NOT EXISTS idx_token_usage_tool ON token_usage_log(tool_id)",
        "CREATE INDEX IF NOT EXISTS idx_token_usage_created ON token_usage_log(created_at)"}},
      {14, {provider_insert(volcengine_provider_row())}},
      {15,
       {"ALTER TABLE providers ADD COLUMN input_price REAL DEFAULT NULL",
        "ALTER TABLE providers ADD COLUMN output_price REAL DEFAULT NULL"}},
      {16,
       {"CREATE TABLE IF NOT EXISTS skill_invoke_log (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "tool_id TEXT NOT NULL, skill_slug TEXT NOT NULL, skill_name TEXT NOT NULL DEFAULT '', "
        "created_at TEXT DEFAULT (datetime('now')))",
        "CREATE INDEX IF NOT EXISTS idx_skill_invoke_created ON skill_invoke_log(created_at)"}},
      // The log's two rules ask for a pair's rows: without this each call read
      // the whole log, so recording n skills cost the square of n.
      {17,
       {"CREATE INDEX IF NOT EXISTS idx_skill_invoke_pair ON skill_invoke_log(tool_id, "
        "skill_slug, created_at)"}},
  };
}

}  // namespace

const std::vector<Migration>& migrations() {
  // Built on the first call, which C++ makes safe against concurrent first callers, and kept until
  // the program ends, so the returned reference can be held.
  static const std::vector<Migration> all = build_migrations();
  return all;
}

// The question and the write share one with_lock call, so no other user of that lock can come
// between them. An already recorded version returns success without touching the file.
Status apply_migration(Database& db, int32_t version, const std::vector<std::string>& statements) {
  return db.with_lock([&](SQLite::Database& c) -> Status {
    // On a new file schema_version does not exist yet; a failing question means
    // "not applied" and version 1 creates the table.
    try {
      // COUNT(*) gives a row even for an empty table, so the answer is 0 or 1. The statement lives
      // inside the try block because preparing it is what throws when the table is missing, and it
      // is finalised before the savepoint opens.
      SQLite::Statement q(c, "SELECT COUNT(*) > 0 FROM schema_version WHERE version = ?1");
      q.bind(1, version);
      if (q.executeStep() && q.getColumn(0).getInt64() != 0) return {};
    } catch (const SQLite::Exception&) {
    }

    // Opened after the check, so a skipped version starts no transaction. Leaving the function
    // without commit(), by return or by exception, undoes the step.
    NestedTransaction tx(c, "migration");
    for (const auto& sql : statements) {
      try {
        c.exec(sql);
      } catch (const SQLite::Exception& e) {
        // Returning here lets tx roll back the statements that did succeed. If the second ALTER of
        // version 7 fails, the pid column from the first goes too, and a later attempt can run
        // both again.
        return Err("Migration v" + std::to_string(version) + " error: " + e.what());
      }
    }
    // Prepared after the loop because version 1 creates schema_version in it; on a new file an
    // earlier prepare would fail. An exception from here on does not get the migration error text
    // above, but tx still rolls back as it passes.
    SQLite::Statement rec(c, "INSERT INTO schema_version (version) VALUES (?1)");
    rec.bind(1, version);
    rec.exec();
    tx.commit();
    return {};
  });
}

}  // namespace tarnwick
