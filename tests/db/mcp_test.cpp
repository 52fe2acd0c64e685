/*
 * Checks the stored MCP servers, their links to tools and the topology document built from both.
 * Each test starts from a store without servers and adds its own, with raw SQL for the times,
 * triggers and bad values that the calls do not produce. Two flags run through the tests: one on
 * the server and one on each link. A tool's own server list needs both to be on, while the
 * topology goes by the link's flag alone.
 */
#include "db/mcp.h"
#include "db_fixture.h"

namespace tarnwick {
namespace {

using test::count;
using test::make_temp_dir;
using test::open_store;

// A store with the seeded servers removed, so each test starts from its own.
std::unique_ptr<Database> empty_store() {
  auto db = open_store(make_temp_dir("mcp"));
  if (db) {
    EXPECT_TRUE(db->with_lock([](SQLite::Database& c) {
                    // Links go before servers because they refer to them, and the store enforces
                    // foreign keys.
                    c.exec("DELETE FROM mcp_server_tools");
                    c.exec("DELETE FROM mcp_servers");
                  }).ok());
  }
  // The result is null if the store did not open, so each test checks it before use.
  return db;
}

// Adds a stdio server with no address and no headers. The name comes from the id, so 'on' becomes
// "Server on", which the topology test relies on.
Status add(Database& db, const std::string& id) {
  return add_mcp_server(db, id, "Server " + id, "stdio", "npx", R"(["-y","x"])", std::nullopt,
                        R"({"K":""})", std::nullopt);
}

TEST(Mcp, AddReadUpdateAndProcessState) {
  auto db = empty_store();
  ASSERT_TRUE(db);
  // The arguments are deliberately not valid JSON: they are stored and read back as plain text.
  // The empty headers must stay an empty string, distinct from the missing address.
  ASSERT_TRUE(add_mcp_server(*db, "fs", "Files", "stdio", "npx", "not json [", std::nullopt,
                             std::nullopt, "")
                  .ok());
  auto s = get_mcp_server(*db, "fs");
  ASSERT_TRUE(s.ok()) << s.error();
  // Success and presence are separate answers: an unknown id gives a successful result holding no
  // value, so two dereferences are needed to reach the server.
  ASSERT_TRUE(s->has_value());
  const McpServer& fs = **s;
  EXPECT_EQ(fs.args, "not json [");
  EXPECT_EQ(fs.headers, "");
  EXPECT_EQ(fs.url, std::nullopt);
  EXPECT_TRUE(fs.enabled);
  EXPECT_FALSE(fs.running);
  EXPECT_EQ(fs.pid, std::nullopt);
  EXPECT_EQ(fs.created_at, fs.updated_at);

  // Adding an existing id is refused and leaves the first row alone; it does not act as an update.
  EXPECT_EQ(add_mcp_server(*db, "fs", "Other", "stdio", std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt)
                .error(),
            "添加 MCP 服务器失败: UNIQUE constraint failed: mcp_servers.id");
  EXPECT_EQ((*get_mcp_server(*db, "fs"))->name, "Files");
  EXPECT_FALSE(get_mcp_server(*db, "nope")->has_value());

  // The process state is set before the update so that the checks below can show the update
  // leaving pid and running untouched, although it overwrites the other fields.
  ASSERT_TRUE(set_mcp_server_process(*db, "fs", 4321, true).ok());
  ASSERT_TRUE(update_mcp_server_record(*db, "fs", "Files 2", "sse", std::nullopt, std::nullopt,
                                       "http://127.0.0.1:1/", std::nullopt, std::nullopt, false)
                  .ok());
  auto u = **get_mcp_server(*db, "fs");
  EXPECT_EQ(u.name, "Files 2");
  EXPECT_EQ(u.command, std::nullopt) << "an update without command clears it";
  EXPECT_EQ(u.args, std::nullopt);
  EXPECT_EQ(u.url, "http://127.0.0.1:1/");
  EXPECT_FALSE(u.enabled);
  EXPECT_EQ(u.pid, 4321u);
  EXPECT_TRUE(u.running);
  // fs still refers to the result read before the update, so this compares the creation time
  // across it.
  EXPECT_EQ(u.created_at, fs.created_at);

  ASSERT_TRUE(set_mcp_server_process(*db, "fs", 0, false).ok());
  EXPECT_EQ((*get_mcp_server(*db, "fs"))->pid, 0u) << "a stopped server reads pid 0, not null";
  ASSERT_TRUE(clear_mcp_server_process(*db, "fs").ok());
  EXPECT_EQ((*get_mcp_server(*db, "fs"))->pid, std::nullopt);

  // Changing or deleting an unknown server succeeds without effect, so callers cannot learn from
  // the status whether the id existed.
  for (const auto& st :
       {update_mcp_server_record(*db, "nope", "n", "stdio", std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, true),
        set_mcp_server_process(*db, "nope", 1, true), clear_mcp_server_process(*db, "nope"),
        delete_mcp_server(*db, "nope")}) {
    EXPECT_TRUE(st.ok()) << st.error();
  }
}

TEST(Mcp, LinksFlagsAndWhoSeesThem) {
  auto db = empty_store();
  ASSERT_TRUE(db);
  ASSERT_TRUE(add(*db, "a").ok());
  ASSERT_TRUE(add(*db, "b").ok());
  ASSERT_TRUE(set_mcp_server_tool_link(*db, "a", "codex", true).ok());
  ASSERT_TRUE(set_mcp_server_tool_link(*db, "b", "codex", true).ok());
  ASSERT_TRUE(set_mcp_server_tool_link(*db, "a", "opencode", true).ok());
  // Setting the same pair again changes the flag of the existing link: the four calls above leave
  // three rows.
  ASSERT_TRUE(set_mcp_server_tool_link(*db, "a", "opencode", false).ok());

  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM mcp_server_tools"), 3);
  auto links = get_mcp_server_tools(*db, "a");
  ASSERT_TRUE(links.ok());
  // Seen from the server, a switched-off link is still listed, so 'a' has two. Seen from the tool
  // it disappears, so opencode has no servers.
  EXPECT_EQ(links->size(), 2u);
  EXPECT_TRUE(get_tool_mcp_servers(*db, "opencode")->empty());
  EXPECT_EQ(get_tool_mcp_servers(*db, "codex")->size(), 2u);

  // The link from 'b' to codex stays on, but switching off the server itself is enough to hide it
  // from the tool.
  ASSERT_TRUE(update_mcp_server_record(*db, "b", "B", "stdio", std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, false)
                  .ok());
  auto codex = get_tool_mcp_servers(*db, "codex");
  ASSERT_EQ(codex->size(), 1u);
  EXPECT_EQ((*codex)[0].id, "a");

  // Stop-all disables every row; no tool then sees any server.
  ASSERT_TRUE(set_all_mcp_servers_enabled(*db, false).ok());
  auto after = get_mcp_servers(*db);
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->size(), 2u);
  for (const auto& s : *after) EXPECT_FALSE(s.enabled) << s.id;
  EXPECT_TRUE(get_tool_mcp_servers(*db, "codex")->empty());

  // Both ends of a link must exist. An unknown server and an unknown tool are refused with the
  // same text, so the message does not tell which end was wrong.
  EXPECT_EQ(set_mcp_server_tool_link(*db, "ghost", "codex", true).error(),
            "设置 MCP 服务器关联失败: FOREIGN KEY constraint failed");
  EXPECT_EQ(set_mcp_server_tool_link(*db, "a", "no-such-tool", true).error(),
            "设置 MCP 服务器关联失败: FOREIGN KEY constraint failed");

  // Deleting 'a' takes its two links along. Of the three rows, the one from 'b' to codex remains.
  ASSERT_TRUE(delete_mcp_server(*db, "a").ok());
  EXPECT_TRUE(get_mcp_server_tools(*db, "a")->empty());
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM mcp_server_tools"), 1);
}

TEST(Mcp, ServerListIsOldestFirstAndStrict) {
  auto db = empty_store();
  ASSERT_TRUE(db);
  ASSERT_TRUE(add(*db, "young").ok());
  ASSERT_TRUE(add(*db, "old").ok());
  // The server added second is given the earlier time, so insertion order cannot produce the
  // expected result by chance.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec(
                      "UPDATE mcp_servers SET created_at = '2000-01-01 00:00:00' WHERE id = 'old'");
                }).ok());
  auto all = get_mcp_servers(*db);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, "old");

  // A pid is read as an unsigned number, so -1 cannot be converted. The bad row is not skipped: it
  // fails the full list, the single read and the topology.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec("UPDATE mcp_servers SET pid = -1 WHERE id = 'old'");
                }).ok());
  EXPECT_FALSE(get_mcp_servers(*db).ok());
  EXPECT_FALSE(get_mcp_server(*db, "old").ok());
  EXPECT_FALSE(get_mcp_topology(*db).ok());
}

TEST(Mcp, DeleteReportsWhichStepFailed) {
  auto db = empty_store();
  ASSERT_TRUE(db);
  ASSERT_TRUE(add(*db, "a").ok());
  ASSERT_TRUE(set_mcp_server_tool_link(*db, "a", "codex", true).ok());
  // The trigger blocks the second step of the deletion. The links are removed first and stay
  // removed when the server row is refused, so a failed delete can leave a server without its
  // links.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec(
                      "CREATE TRIGGER keep BEFORE DELETE ON mcp_servers BEGIN SELECT "
                      "RAISE(ABORT, 'kept'); END");
                }).ok());
  EXPECT_EQ(delete_mcp_server(*db, "a").error(), "删除 MCP 服务器失败: kept");
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM mcp_server_tools"), 0) << "no transaction encloses it";
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec(
                      "CREATE TRIGGER keep_links BEFORE DELETE ON mcp_server_tools BEGIN SELECT "
                      "RAISE(ABORT, 'links kept'); END");
                }).ok());
  // The link has to be set again because the first attempt removed it, and a delete trigger fires
  // only for rows that exist. Both triggers are now in place, and the error comes from the links,
  // which confirms the order of the steps. This step's message has no prefix.
  ASSERT_TRUE(set_mcp_server_tool_link(*db, "a", "codex", true).ok());
  EXPECT_EQ(delete_mcp_server(*db, "a").error(), "links kept");
}

TEST(Mcp, TopologyMembersSortedAndLinksCounted) {
  auto db = empty_store();
  ASSERT_TRUE(db);
  auto none = get_mcp_topology(*db);
  ASSERT_TRUE(none.ok()) << none.error();
  // With no servers the members are still present as empty arrays, not null or left out. The tools
  // are listed whether or not anything is linked to them.
  EXPECT_EQ((*none)["servers"], json::array());
  EXPECT_EQ((*none)["connections"], json::array());
  ASSERT_EQ(static_cast<int64_t>((*none)["tools"].size()), test::tool_count());
  EXPECT_EQ((*none)["tools"][0]["id"], "claude-code");
  for (const auto& t : (*none)["tools"]) EXPECT_FALSE(t["has_mcp"].get<bool>());

  // The three servers separate the cases: 'on' is enabled with a switched-off link, 'off' is
  // disabled with a link that is on, and 'lonely' has no link.
  ASSERT_TRUE(add(*db, "on").ok());
  ASSERT_TRUE(add(*db, "off").ok());
  ASSERT_TRUE(add(*db, "lonely").ok());
  ASSERT_TRUE(update_mcp_server_record(*db, "off", "Off", "stdio", std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, false)
                  .ok());
  ASSERT_TRUE(set_mcp_server_tool_link(*db, "on", "codex", false).ok());
  ASSERT_TRUE(set_mcp_server_tool_link(*db, "off", "opencode", true).ok());
  // A link row the reader cannot convert is left out, not an error.
  ASSERT_TRUE(db->with_lock([](SQLite::Database& c) {
                  c.exec("INSERT INTO mcp_server_tools VALUES ('on', 'qoder-cli', 'yes')");
                }).ok());

  auto topo = get_mcp_topology(*db);
  ASSERT_TRUE(topo.ok()) << topo.error();
  // Collects the member names in the iteration order of the ojson copy, so the comparisons cover
  // order as well as presence.
  auto keys = [](const json& j) {
    std::vector<std::string> out;
    const ojson written(j);
    for (auto it = written.begin(); it != written.end(); ++it) out.push_back(it.key());
    return out;
  };
  EXPECT_EQ(keys(*topo), (std::vector<std::string>{"connections", "servers", "tools"}));
  // Connections hold just the links that are on. The disabled server 'off' still appears, while
  // the link from 'on' to codex does not.
  EXPECT_EQ((*topo)["connections"], json::parse(R"([["off","opencode"]])"));
  // Servers are looked up by id so that the checks do not depend on their position in the array.
  std::map<std::string, json> servers;
  for (const auto& s : (*topo)["servers"]) servers[s["id"]] = s;
  // The switched-off link is missing from the connections but is listed under its server with its
  // flag. The unreadable qoder-cli link appears in neither place.
  EXPECT_EQ(dump_json(ojson(servers["on"])),
            R"({"enabled":true,"id":"on","name":"Server on","tool_ids":[{"enabled":false,)"
            R"("tool_id":"codex"}],"transport":"stdio"})");
  EXPECT_EQ(servers["lonely"]["tool_ids"], json::array());
  std::map<std::string, bool> has;
  for (const auto& t : (*topo)["tools"]) has[t["id"]] = t["has_mcp"];
  EXPECT_FALSE(has["codex"]) << "a switched-off link does not count";
  EXPECT_TRUE(has["opencode"]) << "the linked server's own flag does not matter";
  EXPECT_FALSE(has["qoder-cli"]);
  EXPECT_EQ(keys((*topo)["tools"][0]),
            (std::vector<std::string>{"description", "has_mcp", "id", "name"}));
}

}  // namespace
}  // namespace tarnwick
