#include "db/export_import.h"

#include <set>

#include "db/providers.h"
#include "db/tools.h"
#include "db_fixture.h"

namespace tarnwick {
namespace {

using test::count;
using test::exec;
using test::make_temp_dir;
using test::one_text;
using test::open_store;
using test::stored_provider_count;

// Builds a clock time from whole seconds and a nanosecond remainder. The cast is needed because
// nanoseconds do not convert implicitly to a system clock that counts in coarser units.
std::chrono::system_clock::time_point at(int64_t unix_seconds, int64_t nanos) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanos)));
}

// A store with a key, an activated tool and a server link, so that every array
// of the document has rows.
void arrange_configured(Database& db) {
  // A failed ASSERT returns from this helper alone. The calling test carries on with a partly
  // arranged store, though it is still marked as failed.
  ASSERT_TRUE(set_provider_api_key(db, "deepseek", "sk-ds").ok());
  // The price is set so that a later test can show the import clearing it.
  ASSERT_TRUE(set_provider_pricing(db, "deepseek", 1.0, 2.0).ok());
  // Activation feeds two arrays of the export: the active provider of the tool, and a
  // tool_provider_configs row marked active with a default model mapping.
  ASSERT_TRUE(set_tool_active_provider(db, "codex", "deepseek").ok());
  // One link is on and one is off, so both values of the flag pass through export and import.
  exec(db,
       "INSERT INTO mcp_server_tools (mcp_server_id, tool_id, enabled) VALUES ('filesystem', "
       "'codex', 1), ('git', 'codex', 0)");
}

TEST(ConfigExport, FreshStoreDocumentAndItsText) {
  auto db = open_store(make_temp_dir("exp"));
  ASSERT_TRUE(db);
  FixedClock clock(at(1767322985, 123456700));  // 2026-01-02T03:03:05.1234567Z
  auto text = export_all_configs(*db, clock);
  ASSERT_TRUE(text.ok()) << text.error();
  json doc = json::parse(*text);
  // Parsing the text and writing it again must give the same bytes, which pins indentation and
  // member order together.
  EXPECT_EQ(*text, doc.dump(2));  // two-space text, members in byte order
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "exported_at", "mcp_server_tools", "mcp_servers",
                                            "providers", "tool_active_providers",
                                            "tool_provider_configs", "version"}));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text->rfind("{\n  \"app\": \"tarnwick-cn\",\n  \"exported_at\": ", 0), 0u);
  // The fraction is written with nine digits, trailing zeros included: 123456700 nanoseconds
  // becomes .123456700.
  EXPECT_EQ(doc["exported_at"], "2026-01-02T03:03:05.123456700+00:00");
  EXPECT_EQ(doc["version"], "1.0");
  EXPECT_EQ(static_cast<int64_t>(doc["providers"].size()), stored_provider_count());
  EXPECT_EQ(doc["mcp_servers"].size(), 11u);
  EXPECT_TRUE(doc["tool_provider_configs"].empty());
  EXPECT_TRUE(doc["tool_active_providers"].empty());
  EXPECT_TRUE(doc["mcp_server_tools"].empty());
  // A provider without a key still carries the api_key member, with null as its value.
  EXPECT_EQ(dump_json(doc["providers"][0]).rfind("{\"api_key\":null,\"api_key_signup_url\":", 0),
            0u);
}

TEST(ConfigExport, CarriesEveryTableAndSkipsRowsItCannotRead) {
  auto db = open_store(make_temp_dir("exp"));
  ASSERT_TRUE(db);
  arrange_configured(*db);
  // 4294967296 is 2 to the power of 32, one more than 32 bits can hold, so the reader cannot
  // convert this row.
  exec(*db, "UPDATE providers SET sort_order = 4294967296 WHERE id = 'kimi'");
  // X'41' is a blob, which SQLite keeps as a blob in a text column. The name then has the wrong
  // type for the reader, and 11 servers become 10.
  exec(*db, "UPDATE mcp_servers SET name = X'41' WHERE id = 'slack'");
  auto doc = build_config_export(*db);
  ASSERT_TRUE(doc.ok()) << doc.error();

  EXPECT_EQ(static_cast<int64_t>((*doc)["providers"].size()), stored_provider_count() - 1);
  for (const auto& p : (*doc)["providers"]) EXPECT_NE(p["id"], "kimi");
  EXPECT_EQ((*doc)["mcp_servers"].size(), 10u);
  // The model mapping travels as a string that holds JSON text, hence the escaped quotes, and not
  // as a nested object.
  EXPECT_EQ(dump_json((*doc)["tool_provider_configs"]),
            "[{\"active\":true,\"model_mapping\":\"{\\\"default\\\":\\\"deepseek-chat\\\"}\","
            "\"provider_id\":\"deepseek\",\"tool_id\":\"codex\"}]");
  EXPECT_EQ(dump_json((*doc)["tool_active_providers"]),
            "[{\"active_provider_id\":\"deepseek\",\"tool_id\":\"codex\"}]");
  EXPECT_EQ(dump_json((*doc)["mcp_server_tools"]),
            "[{\"enabled\":true,\"mcp_server_id\":\"filesystem\",\"tool_id\":\"codex\"},"
            "{\"enabled\":false,\"mcp_server_id\":\"git\",\"tool_id\":\"codex\"}]");

  // An unreadable row is left out quietly, but a missing table fails the whole export.
  exec(*db, "DROP TABLE mcp_server_tools");
  EXPECT_EQ(build_config_export(*db).error(), "no such table: mcp_server_tools");
}

TEST(ConfigImport, MergingAnExportWritesEveryRowBack) {
  auto db = open_store(make_temp_dir("imp"));
  ASSERT_TRUE(db);
  arrange_configured(*db);
  // Process state is planted so that the check after the import can tell a reset from a value that
  // was empty all along.
  exec(*db, "UPDATE mcp_servers SET pid = 42, running = 1 WHERE id = 'git'");
  auto text = export_all_configs(*db);
  ASSERT_TRUE(text.ok());
  json doc = json::parse(*text);

  // The last argument chooses merging: true keeps the present rows and writes the document over
  // them, false clears first.
  auto summary = import_all_configs(*db, doc, true);
  ASSERT_TRUE(summary.ok()) << summary.error();
  const std::string providers = std::to_string(stored_provider_count());
  EXPECT_EQ(dump_json(*summary),
            "{\"active_mappings\":1,\"configs\":1,\"mcp_servers\":11,\"mcp_tools\":2,"
            "\"message\":\"导入完成: " +
                providers +
                " 个供应商, 1 个工具配置, 1 个激活映射, 11 个 MCP 服务器, "
                "2 个 MCP 工具\",\"ok\":true,\"providers\":" +
                providers + "}");
  EXPECT_EQ(one_text(*db, "SELECT api_key FROM providers WHERE id = 'deepseek'"), "sk-ds");
  // An imported provider row is written anew, so columns the import does not fill end up NULL. The
  // input price of 1.0 set for deepseek is gone, as are the sign-up addresses.
  EXPECT_EQ(count(*db,
                  "SELECT COUNT(*) FROM providers WHERE api_key_signup_url IS NOT NULL OR "
                  "input_price IS NOT NULL"),
            0);
  // Joining NULL with || gives NULL in SQL, so a missing pid is turned into a word first. The
  // imported server counts as not running, with no pid.
  EXPECT_EQ(one_text(*db,
                     "SELECT COALESCE(pid, 'none') || '/' || running FROM mcp_servers WHERE "
                     "id = 'git'"),
            "none/0");
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM mcp_server_tools"), 2);
  EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);

  // Apart from what the import drops by design, the store exports the same.
  auto again = build_config_export(*db);
  ASSERT_TRUE(again.ok());
  // The sign-up address is blanked in the old document because the import drops it. The lost price
  // needs no such step: were prices part of the export, the deepseek entries would differ here.
  for (auto& p : doc["providers"]) p["api_key_signup_url"] = nullptr;
  for (const char* k : {"providers", "tool_provider_configs", "tool_active_providers",
                        "mcp_servers", "mcp_server_tools"}) {
    EXPECT_EQ((*again)[k], doc[k]) << k;
  }
}

TEST(ConfigImport, ReplacingWithNothingKeepsOnlyTheFixedProviderIds) {
  auto db = open_store(make_temp_dir("imp"));
  ASSERT_TRUE(db);
  arrange_configured(*db);
  ASSERT_TRUE(set_provider_api_key(*db, "mistral", "sk-m").ok());
  // An empty object holds none of the arrays, so with merging off the old rows are cleared and
  // nothing is put in their place.
  auto summary = apply_config_import(*db, json::object(), false);
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ((*summary)["message"],
            "导入完成: 0 个供应商, 0 个工具配置, 0 个激活映射, 0 个 MCP 服务器, 0 个 MCP 工具");
  for (const char* t : {"mcp_server_tools", "mcp_servers", "tool_provider_configs"}) {
    EXPECT_EQ(count(*db, std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  }
  // The active provider is a column of cli_tools and not a table of its own, so it is checked for
  // NULL instead of for missing rows.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM cli_tools WHERE active_provider_id IS NOT NULL"), 0);
  std::set<std::string> left;
  auto all = get_providers(*db);
  ASSERT_TRUE(all.ok()) << all.error();
  for (const auto& p : *all) left.insert(p.id);
  // The catalogue's kept ids that a fresh store holds: the ids it never stores
  // are kept by the import all the same, with nothing there to keep.
  std::set<std::string> kept;
  // The lookup result is used without a check, so this loop needs every kept id to be in the
  // catalogue.
  for (const std::string& id : import_kept_provider_ids())
    if (find_provider_row(id)->storing != ProviderStoring::None) kept.insert(id);
  EXPECT_EQ(left, kept);
  // Without this the comparison above would also pass if every stored provider were a kept one and
  // nothing had been deleted.
  EXPECT_LT(left.size(), static_cast<size_t>(stored_provider_count()));
  // A kept provider keeps its row as it was, key included.
  EXPECT_EQ(one_text(*db, "SELECT api_key FROM providers WHERE id = 'deepseek'"), "sk-ds");
  EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
}

TEST(ConfigImport, DocumentShapesAndElementDefaults) {
  struct Case {
    const char* name;
    json data;
    const char* summary_counts;  // active_mappings/configs/mcp_servers/mcp_tools/providers
  };
  // A bare array is taken as the list of tools: both elements count as configs, and the one naming
  // a provider counts as an active mapping, giving 1/2/0/0/0. A member of the wrong type counts as
  // absent. Elements are counted when processed, whether or not they match a row, so the unknown
  // tool gives 1. An element that is not an object is still imported, with defaults in place of
  // its members.
  const std::vector<Case> cases = {
      {"legacy array",
       json::parse(
           R"([{"tool_id":"codex","active_provider_id":"deepseek"},{"tool_id":"gemini-cli"}])"),
       "1/2/0/0/0"},
      {"providers as an object", json::parse(R"({"providers":{"id":"x"}})"), "0/0/0/0/0"},
      {"a string", json("hello"), "0/0/0/0/0"},
      {"null", json(nullptr), "0/0/0/0/0"},
      {"unknown tool still counts",
       json::parse(
           R"({"tool_active_providers":[{"tool_id":"ghost","active_provider_id":"kimi"}]})"),
       "1/0/0/0/0"},
      {"elements that are not objects",
       json::parse(R"({"providers":[7],"mcp_servers":["s"],"mcp_server_tools":[null]})"),
       "0/0/1/1/1"},
  };
  for (const auto& c : cases) {
    // Each case gets its own store, so rows left by one cannot affect the next.
    auto db = open_store(make_temp_dir("imp"));
    ASSERT_TRUE(db);
    auto s = apply_config_import(*db, c.data, true);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error();
    std::string counts;
    for (const char* k : {"active_mappings", "configs", "mcp_servers", "mcp_tools", "providers"}) {
      if (!counts.empty()) counts += '/';
      counts += std::to_string((*s)[k].get<uint32_t>());
    }
    EXPECT_EQ(counts, c.summary_counts) << c.name;
    EXPECT_EQ((*s)["ok"], true);
    if (std::string(c.name) == "legacy array") {
      EXPECT_EQ(get_active_provider_for_tool(*db, "codex")->value_or(""), "deepseek");
    }
    if (std::string(c.name) == "elements that are not objects") {
      // The key is wrapped because NULL is its expected default. Any other column that came out
      // NULL would turn the whole joined text NULL and fail the comparison.
      EXPECT_EQ(one_text(*db,
                         "SELECT name || '|' || base_url || '|' || COALESCE(api_key, 'null') || "
                         "'|' || icon || '|' || category || '|' || enabled || '|' || sort_order "
                         "FROM providers WHERE id = ''"),
                "||null||custom|1|0");
      EXPECT_EQ(one_text(*db,
                         "SELECT transport || '|' || enabled || '|' || COALESCE(command, 'null') "
                         "FROM mcp_servers WHERE id = ''"),
                "stdio|1|null");
      // The element names neither server nor tool, yet its link row is stored under the empty
      // server id and switched on.
      EXPECT_EQ(one_text(*db, "SELECT enabled FROM mcp_server_tools WHERE mcp_server_id = ''"),
                "1");
    }
  }
}

TEST(ConfigImport, SortOrderTakesTheLow32BitsOfAnI64) {
  auto db = open_store(make_temp_dir("imp"));
  ASSERT_TRUE(db);
  // Values within 64 bits wrap to their low 32: 4294967297 is 2^32 + 1 and gives 1, and 2147483648
  // is 2^31 and turns negative. Anything that is not such an integer gives 0, so 2.5 is not cut to
  // 2, and the text "7" is not parsed. The largest unsigned value gives 0 too, where wrapping
  // would have given -1.
  const std::vector<std::pair<const char*, int64_t>> cases = {
      {"2.5", 0},         {"-3", -3},
      {"4294967297", 1},  {"2147483648", -2147483648LL},
      {"-4294967295", 1}, {"18446744073709551615", 0},  // beyond i64
      {"\"7\"", 0},       {"null", 0},
  };
  json providers = json::array();
  for (size_t i = 0; i < cases.size(); ++i) {
    // The number goes through the parser as text so that it gets the JSON type a real document
    // would give it.
    json p = json::parse(std::string("{\"sort_order\":") + cases[i].first + "}");
    p["id"] = std::string("p").append(std::to_string(i));
    providers.push_back(p);
  }
  ASSERT_TRUE(apply_config_import(*db, json{{"providers", providers}}, true).ok());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(
        one_text(*db, "SELECT sort_order FROM providers WHERE id = 'p" + std::to_string(i) + "'"),
        std::to_string(cases[i].second))
        << cases[i].first;
  }
}

TEST(ConfigImport, ReplacingAServerKeepsItsLinks) {
  auto db = open_store(make_temp_dir("imp"));
  ASSERT_TRUE(db);
  exec(*db,
       "INSERT INTO mcp_server_tools (mcp_server_id, tool_id, enabled) VALUES ('filesystem', "
       "'codex', 1)");
  // The document names no links, so the link inserted above has to survive the rewriting of its
  // parent server row.
  auto s = apply_config_import(
      *db, json::parse(R"({"mcp_servers":[{"id":"filesystem","name":"FS","command":"npx"}]})"),
      true);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(one_text(*db, "SELECT name FROM mcp_servers WHERE id = 'filesystem'"), "FS");
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM mcp_server_tools WHERE mcp_server_id = 'filesystem'"),
            1);
  EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
}

// A trigger refuses one element part-way through an import, and the store must then look as it did
// before. Both modes are run, because replacing also has to bring back the rows it cleared at the
// start.
TEST(ConfigImport, AFailedElementChangesNothingAndEnforcementIsBackOn) {
  struct Case {
    const char* trigger_table;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"providers", "导入 provider boom 失败: refused on purpose"},
      {"mcp_server_tools", "导入 mcp_server_tool 失败: refused on purpose"},
  };
  // The provider 'fresh' stands before 'boom', so there is already a write to undo when the
  // provider trigger fires. With the trigger on the links, the providers are accepted and the
  // import fails at a later array.
  const json doc = json::parse(R"({
    "providers": [{"id": "fresh", "name": "F"}, {"id": "boom"}],
    "mcp_servers": [{"id": "new-server", "name": "N"}],
    "mcp_server_tools": [{"mcp_server_id": "boom", "tool_id": "codex"}]
  })");
  for (const auto& c : cases) {
    for (bool merge : {false, true}) {
      auto db = open_store(make_temp_dir("imp"));
      ASSERT_TRUE(db);
      arrange_configured(*db);
      // The refused value sits in a different column of each table, so the trigger's condition has
      // to be chosen to match.
      const std::string key =
          c.trigger_table == std::string("providers") ? "NEW.id" : "NEW.mcp_server_id";
      exec(*db, std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.trigger_table +
                    " WHEN " + key +
                    " = 'boom' BEGIN SELECT RAISE(ABORT, 'refused on purpose'); END");
      const int64_t providers = count(*db, "SELECT COUNT(*) FROM providers");
      auto r = apply_config_import(*db, doc, merge);
      EXPECT_EQ(r.ok() ? "<ok>" : r.error(), c.error) << c.trigger_table << " merge=" << merge;
      EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
      EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM providers"), providers);
      EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM providers WHERE id = 'fresh'"), 0);
      EXPECT_EQ(one_text(*db, "SELECT api_key FROM providers WHERE id = 'deepseek'"), "sk-ds");
      EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM mcp_servers"), 11);
      EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM mcp_server_tools"), 2);
      EXPECT_EQ(get_active_provider_for_tool(*db, "codex")->value_or(""), "deepseek");
    }
  }
}

}  // namespace
}  // namespace tarnwick
