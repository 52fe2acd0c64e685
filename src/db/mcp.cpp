/*
 * Reads and writes MCP server rows and their links to tools, and joins both into one JSON picture.
 * Each database function runs its statements inside Database::with_lock and passes result rows
 * through the row readers, which can refuse a row. Several writes go through prefixed, which
 * labels SQLite's error text; the others let the exception travel to with_lock. The topology
 * builders work only on lists already in memory: get_mcp_topology loads servers, then tools, then
 * links, and hands the lists to them.
 */
#include "db/mcp.h"

#include <SQLiteCpp/Statement.h>

#include "db/bind.h"
#include "db/database.h"
#include "db/row_readers.h"
#include "db/tools.h"

namespace tarnwick {
namespace {

// get_tool_mcp_servers spells out these same thirteen columns in the same order with an s. prefix,
// because its rows go through mcp_server_from_row too. A column added here must be added there as
// well.
constexpr const char* kServerColumns =
    "id, name, transport, command, args, url, env, headers, enabled, created_at, updated_at, pid, "
    "running";

// The early return drops the servers already collected, so one unreadable row fails the whole
// list. A failing step throws instead and leaves through the caller's with_lock. No rows at all
// gives an empty vector, not an error.
Result<std::vector<McpServer>> read_servers(SQLite::Statement& q) {
  std::vector<McpServer> out;
  while (q.executeStep()) {
    auto s = mcp_server_from_row(q);
    if (!s) return Err(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Runs `body` and turns a failing statement into `prefix` + SQLite's text; the
// lock's own failures (poisoned) reach the caller without the prefix.
template <class F>
Status prefixed(Database& db, const char* prefix, F&& body) {
  return db.with_lock([&](SQLite::Database& c) -> Status {
    try {
      body(c);
      // What body returns is ignored, so a body can report failure only by throwing. A statement
      // that matches no row therefore counts as success.
      return {};
    } catch (const SQLite::Exception& e) {
      return Err(std::string(prefix) + e.what());
    }
  });
}

// Fills five consecutive parameters starting at `first`. The insert passes 4 and gets ?4 to ?8;
// the update passes 3 and gets ?3 to ?7, which leaves ?8 for its flag and ?9 for the id.
// Renumbering either statement must keep these five together and in this order.
void bind_server_fields(SQLite::Statement& q, int first, const std::optional<std::string>& command,
                        const std::optional<std::string>& args,
                        const std::optional<std::string>& url,
                        const std::optional<std::string>& env,
                        const std::optional<std::string>& headers) {
  bind_opt_text(q, first, command);
  bind_opt_text(q, first + 1, args);
  bind_opt_text(q, first + 2, url);
  bind_opt_text(q, first + 3, env);
  bind_opt_text(q, first + 4, headers);
}

}  // namespace

Status add_mcp_server(Database& db, const std::string& id, const std::string& name,
                      const std::string& transport, const std::optional<std::string>& command,
                      const std::optional<std::string>& args, const std::optional<std::string>& url,
                      const std::optional<std::string>& env,
                      const std::optional<std::string>& headers) {
  return prefixed(db, "添加 MCP 服务器失败: ", [&](SQLite::Database& c) {
    // The columns not named here (enabled, pid, running and the timestamps) take the table's
    // defaults. A plain INSERT, not OR REPLACE, is what makes a duplicate id an error and leaves
    // the existing server untouched.
    SQLite::Statement q(c,
                        "INSERT INTO mcp_servers (id, name, transport, command, args, url, env, "
                        "headers) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    bind_text(q, 1, id);
    bind_text(q, 2, name);
    bind_text(q, 3, transport);
    bind_server_fields(q, 4, command, args, url, env, headers);
    q.exec();
  });
}

Result<std::optional<McpServer>> get_mcp_server(Database& db, const std::string& id) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::optional<McpServer>> {
    SQLite::Statement q(
        c, std::string("SELECT ") + kServerColumns + " FROM mcp_servers WHERE id = ?1");
    bind_text(q, 1, id);
    // Callers have two levels to check: the Result tells whether the read worked, the optional
    // inside it whether the server exists.
    if (!q.executeStep()) return std::optional<McpServer>{};
    auto s = mcp_server_from_row(q);
    if (!s) return Err(s.error());
    return std::optional<McpServer>(std::move(*s));
  });
}

Result<std::vector<McpServer>> get_mcp_servers(Database& db) {
  return db.with_lock([](SQLite::Database& c) {
    SQLite::Statement q(
        c, std::string("SELECT ") + kServerColumns + " FROM mcp_servers ORDER BY created_at");
    return read_servers(q);
  });
}

Status update_mcp_server_record(Database& db, const std::string& id, const std::string& name,
                                const std::string& transport,
                                const std::optional<std::string>& command,
                                const std::optional<std::string>& args,
                                const std::optional<std::string>& url,
                                const std::optional<std::string>& env,
                                const std::optional<std::string>& headers, bool enabled) {
  return prefixed(db, "更新 MCP 服务器失败: ", [&](SQLite::Database& c) {
    // pid and running are missing from the SET list, so editing a running server does not lose its
    // process record. The number of changed rows is not looked at, which is why an unknown id
    // succeeds.
    SQLite::Statement q(
        c,
        "UPDATE mcp_servers SET name=?1, transport=?2, command=?3, args=?4, url=?5, "
        "env=?6, headers=?7, enabled=?8, updated_at=datetime('now') WHERE id=?9");
    bind_text(q, 1, name);
    bind_text(q, 2, transport);
    bind_server_fields(q, 3, command, args, url, env, headers);
    bind_flag(q, 8, enabled);
    bind_text(q, 9, id);
    q.exec();
  });
}

Status delete_mcp_server(Database& db, const std::string& id) {
  return db.with_lock([&](SQLite::Database& c) -> Status {
    // The links go first, so a failure between the two statements leaves a server without links,
    // not links without a server. This statement stands outside the try, so its exception reaches
    // with_lock without a label.
    SQLite::Statement links(c, "DELETE FROM mcp_server_tools WHERE mcp_server_id = ?1");
    bind_text(links, 1, id);
    links.exec();
    try {
      SQLite::Statement server(c, "DELETE FROM mcp_servers WHERE id = ?1");
      bind_text(server, 1, id);
      server.exec();
    } catch (const SQLite::Exception& e) {
      return Err(std::string("删除 MCP 服务器失败: ") + e.what());
    }
    return {};
  });
}

Status set_mcp_server_process(Database& db, const std::string& id, int64_t pid, bool running) {
  return db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "UPDATE mcp_servers SET pid = ?1, running = ?2, updated_at = "
                        "datetime('now') WHERE id = ?3");
    // A pid of 0 is stored as the number 0, whereas clear_mcp_server_process stores NULL. A server
    // that is not running can therefore show either value.
    q.bind(1, pid);
    bind_flag(q, 2, running);
    bind_text(q, 3, id);
    q.exec();
  });
}

Status clear_mcp_server_process(Database& db, const std::string& id) {
  return db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "UPDATE mcp_servers SET pid = NULL, running = 0, updated_at = "
                        "datetime('now') WHERE id = ?1");
    bind_text(q, 1, id);
    q.exec();
  });
}

Status set_all_mcp_servers_enabled(Database& db, bool enabled) {
  return prefixed(db, "批量更新 MCP 状态失败: ", [&](SQLite::Database& c) {
    // Without a WHERE clause updated_at moves on every row, even where the flag already had this
    // value. The links keep their own flags, so enabling the servers again brings back the same
    // tool links.
    SQLite::Statement q(c, "UPDATE mcp_servers SET enabled = ?1, updated_at = datetime('now')");
    bind_flag(q, 1, enabled);
    q.exec();
  });
}

Result<std::vector<McpServerTool>> get_mcp_server_tools(Database& db,
                                                        const std::string& mcp_server_id) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::vector<McpServerTool>> {
    SQLite::Statement q(
        c, "SELECT mcp_server_id, tool_id, enabled FROM mcp_server_tools WHERE mcp_server_id = ?1");
    bind_text(q, 1, mcp_server_id);
    std::vector<McpServerTool> out;
    // An unreadable link fails this call, unlike in get_mcp_topology, which skips it.
    while (q.executeStep()) {
      auto l = mcp_server_tool_from_row(q);
      if (!l) return Err(l.error());
      out.push_back(std::move(*l));
    }
    return out;
  });
}

Result<std::vector<McpServer>> get_tool_mcp_servers(Database& db, const std::string& tool_id) {
  return db.with_lock([&](SQLite::Database& c) {
    // Both flags have to be 1. With enabled links from servers a and c to the tool, a disabled
    // link from b, and c itself disabled, only a is returned. The table prefixes are required
    // because both tables have an enabled column.
    SQLite::Statement q(c,
                        "SELECT s.id, s.name, s.transport, s.command, s.args, s.url, s.env, "
                        "s.headers, s.enabled, s.created_at, s.updated_at, s.pid, s.running FROM "
                        "mcp_servers s JOIN mcp_server_tools st ON s.id = st.mcp_server_id WHERE "
                        "st.tool_id = ?1 AND st.enabled = 1 AND s.enabled = 1");
    bind_text(q, 1, tool_id);
    return read_servers(q);
  });
}

Status set_mcp_server_tool_link(Database& db, const std::string& mcp_server_id,
                                const std::string& tool_id, bool enabled) {
  return prefixed(db, "设置 MCP 服务器关联失败: ", [&](SQLite::Database& c) {
    // The conflict target needs a unique index on the pair, so there is one row per server and
    // tool. An existing row is changed in place. A foreign key failure is not such a conflict and
    // still comes out as an error.
    SQLite::Statement q(
        c,
        "INSERT INTO mcp_server_tools (mcp_server_id, tool_id, enabled) VALUES (?1, "
        "?2, ?3) ON CONFLICT(mcp_server_id, tool_id) DO UPDATE SET enabled = ?3");
    bind_text(q, 1, mcp_server_id);
    bind_text(q, 2, tool_id);
    bind_flag(q, 3, enabled);
    q.exec();
  });
}

json topology_tool_links(const std::string& server_id, const std::vector<McpServerTool>& links) {
  // Starting from an explicit array makes a server without links yield [] and not null.
  json out = json::array();
  for (const auto& l : links) {
    if (l.mcp_server_id != server_id) continue;
    json e = json::object();
    e["tool_id"] = l.tool_id;
    e["enabled"] = l.enabled;
    out.push_back(std::move(e));
  }
  return out;
}

json topology_server_nodes(const std::vector<McpServer>& servers,
                           const std::vector<McpServerTool>& links) {
  json out = json::array();
  for (const auto& s : servers) {
    json n = json::object();
    n["id"] = s.id;
    n["name"] = s.name;
    n["transport"] = s.transport;
    n["enabled"] = s.enabled;
    // Switched-off links stay visible here but get no connection: a link from s1 to t1 with
    // enabled false appears in s1's tool_ids, while topology_connections leaves the pair out.
    n["tool_ids"] = topology_tool_links(s.id, links);
    out.push_back(std::move(n));
  }
  return out;
}

json topology_tool_nodes(const std::vector<CliTool>& tools,
                         const std::vector<McpServerTool>& links) {
  json out = json::array();
  for (const auto& t : tools) {
    // Stays false for a tool that has no links or only switched-off ones; the first enabled link
    // settles it.
    bool has_mcp = false;
    for (const auto& l : links) {
      if (l.tool_id == t.id && l.enabled) {
        has_mcp = true;
        break;
      }
    }
    json n = json::object();
    n["id"] = t.id;
    n["name"] = t.name;
    n["description"] = t.description;
    n["has_mcp"] = has_mcp;
    out.push_back(std::move(n));
  }
  return out;
}

json topology_connections(const std::vector<McpServerTool>& links) {
  json out = json::array();
  for (const auto& l : links) {
    // The explicit json::array fixes the pair as a two-element array, since nlohmann may read
    // nested brace lists that start with strings as objects.
    if (l.enabled) out.push_back(json::array({l.mcp_server_id, l.tool_id}));
  }
  return out;
}

Result<json> get_mcp_topology(Database& db) {
  // A failure to load servers or tools fails the whole call, while trouble with single links only
  // shortens the picture. As the lock is released between the loads, a connection can name a
  // server added after this list was read, so a reader of the result must accept ids without a
  // node.
  auto servers = get_mcp_servers(db);
  if (!servers) return Err(servers.error());
  auto tools = get_cli_tools(db);
  if (!tools) return Err(tools.error());

  return db.with_lock([&](SQLite::Database& c) -> json {
    // Preparing the statement happens before the try below, so a failure here is an error of the
    // call and not an empty link list.
    SQLite::Statement q(c, "SELECT mcp_server_id, tool_id, enabled FROM mcp_server_tools");
    std::vector<McpServerTool> links;
    // The view is best effort: a bad row is skipped and a failing step keeps what
    // was read so far, rather than losing the whole picture.
    for (;;) {
      try {
        if (!q.executeStep()) break;
      } catch (const SQLite::Exception&) {
        break;
      }
      auto l = mcp_server_tool_from_row(q);
      if (l) links.push_back(std::move(*l));
    }
    json out = json::object();
    out["servers"] = topology_server_nodes(*servers, links);
    out["tools"] = topology_tool_nodes(*tools, links);
    out["connections"] = topology_connections(links);
    return out;
  });
}

}  // namespace tarnwick
