/*
 * Writes the built-in tools, providers and MCP servers into their tables, one savepoint per
 * catalogue, all within a single with_lock call. The inserts skip ids that are already present, so
 * repeated calls keep existing rows and their edits, while a deleted built-in row comes back. The
 * tables must be migrated first: the provider insert names a column that version 6 adds.
 */
#include "db/seeds.h"

#include <SQLiteCpp/Statement.h>

#include <string>

#include "db/bind.h"
#include "db/catalogue.h"
#include "db/database.h"
#include "db/savepoint.h"

namespace tarnwick {

// before_row runs ahead of each insert with the catalogue's name and a row number that restarts at
// 0. If it throws, the catalogue in progress is rolled back, while those already released are left
// to any enclosing transaction.
Status seed_catalogues(Database& db, const SeedRowHook& before_row) {
  auto hook = [&](std::string_view catalogue, size_t row) {
    // An empty hook is allowed and skipped; calling an empty std::function would throw.
    if (before_row) before_row(catalogue, row);
  };
  return db.with_lock([&](SQLite::Database& c) {
    // One transaction per catalogue: a first start costs a few disk flushes
    // instead of one per row, and a start that dies half-way leaves no partial
    // catalogue behind (the next start writes it again whole).
    size_t row = 0;
    NestedTransaction tools_tx(c, "seed_tools");
    for (const auto& t : seeded_tools()) {
      hook("tools", row++);
      SQLite::Statement q(c,
                          "INSERT OR IGNORE INTO cli_tools (id, name, config_type, config_path, "
                          "enabled, description) VALUES (?1,?2,?3,'',1,?4)");
      bind_text(q, 1, t.id);
      bind_text(q, 2, t.name);
      bind_text(q, 3, t.config_type);
      bind_text(q, 4, t.description);
      q.exec();
    }
    // Released before the next savepoint opens, so the three follow one another instead of
    // nesting. The guard lives on to the end of the lambda but does nothing more.
    tools_tx.commit();
    row = 0;
    NestedTransaction providers_tx(c, "seed_providers");
    for (const auto& p : seeded_providers()) {
      hook("providers", row++);
      SQLite::Statement q(c,
                          "INSERT OR IGNORE INTO providers (id, name, base_url, icon, category, "
                          "sort_order, api_key_signup_url) VALUES (?1,?2,?3,?4,?5,?6,?7)");
      bind_text(q, 1, p.id);
      bind_text(q, 2, p.name);
      bind_text(q, 3, p.base_url);
      bind_text(q, 4, p.icon);
      bind_text(q, 5, p.category);
      q.bind(6, p.sort_order);
      bind_text(q, 7, p.signup_url);
      q.exec();
    }
    providers_tx.commit();
    row = 0;
    NestedTransaction mcp_tx(c, "seed_mcp_servers");
    for (const auto& s : seeded_mcp_servers()) {
      hook("mcp_servers", row++);
      SQLite::Statement q(c,
                          "INSERT OR IGNORE INTO mcp_servers (id, name, transport, command, args, "
                          "env, url, enabled) VALUES (?1, ?2, 'stdio', ?3, ?4, ?5, NULL, 1)");
      bind_text(q, 1, s.id);
      bind_text(q, 2, s.name);
      bind_text(q, 3, s.command);
      bind_text(q, 4, s.args);
      // A missing env is stored as NULL, not as empty text, and the strict reader later returns it
      // as an absent optional.
      bind_opt_text(q, 5, s.env ? std::optional<std::string>(*s.env) : std::nullopt);
      q.exec();
    }
    mcp_tx.commit();
  });
}

}  // namespace tarnwick
