/*
 * Covers the tool side of the store: listing the CLI tools, switching a tool to a provider, and
 * resolving the key, URL and model that the tool then uses. A switch records the active provider
 * on the tool's row and a model mapping for the pair in tool_provider_configs;
 * load_tool_api_config later reads both back together with the provider row. Tests arrange rows
 * through the store's functions or raw SQL, each in a new store. The trace tests also compare the
 * lines that a load appends to the debug log, which LogTail cuts out of the shared file.
 */
#include "db/tools.h"

#include <fstream>
#include <sstream>

#include "common/temp_dir.h"
#include "db/providers.h"
#include "db_fixture.h"

namespace tarnwick {
namespace {

using test::count;
using test::exec;
using test::make_temp_dir;
using test::one_text;
using test::open_store;
using test::tool_count;

// Runs SQL with enforcement off, for rows the store itself only writes during an
// import (an active provider without a provider row).
void exec_unchecked(Database& db, const std::string& sql) {
  auto st = db.with_lock([&](SQLite::Database& c) {
    c.exec("PRAGMA foreign_keys = OFF");
    c.exec(sql);
    c.exec("PRAGMA foreign_keys = ON");
  });
  // A failed ASSERT returns from this helper alone; the calling test carries on. It also requires
  // the helper to return void.
  ASSERT_TRUE(st.ok()) << st.error();
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  // A final newline adds no empty entry, and an empty text gives an empty list, so the result can
  // be compared with the expected lines directly.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Notes the size of the debug log when constructed and answers the lines appended since. Construct
// it right before the call under test, after any arranging that might log, because whatever is
// written in between counts as added.
class LogTail {
 public:
  LogTail() : start_(text().size()) {}
  std::vector<std::string> added() const {
    std::string all = text();
    // A log that is now shorter than at the start cannot be cut at the old offset, so its whole
    // text is taken as new.
    return lines_of(all.size() >= start_ ? all.substr(start_) : all);
  }

 private:
  // A log that does not exist yet reads as empty text, so the start offset is then 0.
  static std::string text() {
    std::ifstream in(per_user_temp_dir() / "tarnwick_debug.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t start_;
};

TEST(CliTools, ListedByIdWithStrictEnabledFlag) {
  auto db = open_store(make_temp_dir("tools"));
  ASSERT_TRUE(db);
  // Only the codex flag is changed. It must read as disabled, which shows that a nonzero value
  // such as 2 is not enough to count as enabled.
  exec(*db, "UPDATE cli_tools SET enabled = 2 WHERE id = 'codex'");
  auto tools = get_cli_tools(*db);
  ASSERT_TRUE(tools.ok()) << tools.error();
  std::vector<std::string> ids;
  for (const auto& t : *tools) {
    ids.push_back(t.id);
    EXPECT_EQ(t.config_path, "") << t.id;
    EXPECT_FALSE(t.active_provider_id.has_value()) << t.id;
    EXPECT_EQ(t.enabled, t.id != "codex") << t.id;
  }
  // The listing is in alphabetical order of id, which differs from the catalogue order that the
  // usage summaries follow.
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "claude-desktop", "codex", "deepseek-cli",
                                           "gemini-cli", "hermes-agent", "openclaw", "opencode",
                                           "qoder-cli"}));

  // A NULL in a text column of one tool fails the whole listing with the column's index and name,
  // and no partial list is returned.
  exec(*db, "UPDATE cli_tools SET description = NULL WHERE id = 'opencode'");
  EXPECT_EQ(get_cli_tools(*db).error(), "Invalid column type Null at index: 6, name: description");
}

TEST(CliTools, ActiveProviderIsNoneForUnknownToolsAndToolsWithout) {
  auto db = open_store(make_temp_dir("tools"));
  ASSERT_TRUE(db);
  exec(*db, "UPDATE cli_tools SET active_provider_id = 'kimi' WHERE id = 'codex'");
  struct Case {
    const char* tool;
    std::optional<std::string> want;
  };
  // An unknown id and a known tool without a provider both give an empty optional, not an error.
  // Ids are case-sensitive: "Codex" matches no row.
  for (const Case& c : std::vector<Case>{{"codex", "kimi"},
                                         {"Codex", std::nullopt},
                                         {"gemini-cli", std::nullopt},
                                         {"nope", std::nullopt}}) {
    auto v = get_active_provider_for_tool(*db, c.tool);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, c.want) << c.tool;
  }
}

TEST(Activation, StoresTheCatalogueModelPerProviderAndAnswersUrlAndKey) {
  auto db = open_store(make_temp_dir("tools"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(add_provider(*db, "mine", "Mine", "https://mine.example/v1", "m", "custom").ok());
  ASSERT_TRUE(set_provider_api_key(*db, "deepseek", "sk-ds").ok());
  exec(*db, "UPDATE providers SET enabled = 0 WHERE id = 'nvidia'");  // the flag is not looked at
  struct Case {
    const char* provider;
    const char* model;
  };
  // The expected model is the one stored when the pair has no mapping yet. The id "mine" is added
  // by this test and gets gpt-3.5-turbo, so that is the model for a provider that has none of its
  // own in the table.
  const std::vector<Case> cases = {
      {"deepseek", "deepseek-chat"},
      {"zhipu", "glm-4"},
      {"siliconflow", "deepseek-ai/DeepSeek-V2"},
      {"openrouter", "openai/gpt-3.5-turbo"},
      {"nvidia", "meta/llama3-8b-instruct"},
      {"ollama", "llama2"},
      {"ruvka-api", "gpt-3.5-turbo"},
      {"baidu", "gpt-3.5-turbo"},
      {"volcengine", "gpt-3.5-turbo"},
      {"mine", "gpt-3.5-turbo"},
  };
  for (const auto& c : cases) {
    // All cases switch the same tool in the same store, so each switch also has to replace the
    // active provider left by the one before.
    auto switched = set_tool_active_provider(*db, "claude-code", c.provider);
    ASSERT_TRUE(switched.ok()) << c.provider << ": " << switched.error();
    auto p = get_provider(*db, c.provider);
    ASSERT_TRUE(p.ok() && p->has_value());
    EXPECT_EQ(switched->provider_name, (*p)->name);
    EXPECT_EQ(switched->base_url, (*p)->base_url);
    // A provider without a key answers an empty string, while the provider row itself holds an
    // empty optional. Here only deepseek has been given a key.
    EXPECT_EQ(switched->api_key, (*p)->api_key.value_or(""));
    EXPECT_EQ(one_text(*db, "SELECT active_provider_id FROM cli_tools WHERE id = 'claude-code'"),
              c.provider);
    // Joins the mapping and the flag into one text so that a single comparison covers both; for
    // zhipu it is {"default":"glm-4"}/1.
    EXPECT_EQ(one_text(*db, std::string("SELECT model_mapping || '/' || active FROM "
                                        "tool_provider_configs WHERE tool_id = 'claude-code' AND "
                                        "provider_id = '") +
                                c.provider + "'"),
              std::string("{\"default\":\"") + c.model + "\"}/1");
  }
  // Moving on never resets an earlier pair's flag.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM tool_provider_configs WHERE active = 1"),
            static_cast<int64_t>(cases.size()));
}

TEST(Activation, KeepsTheModelAlreadyChosenAndFallsBackToTheTable) {
  // The model is looked for in order: the pair's own mapping, a mapping of the same provider under
  // another tool, then the built-in table. The first source that names a model wins.
  struct Case {
    const char* what;
    std::vector<const char*> arrange;  // SQL run before the switch of codex to kimi
    const char* want;
  };
  // The second case stores both kinds of row, so a wrong order would show as "other-model". In the
  // last case an empty default and an unparsable text both count as naming no model; the switch
  // goes on to the table and does not fail.
  const std::vector<Case> cases = {
      {"nothing stored", {}, "moonshot-v1-8k"},
      {"the pair's own row",
       {"INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping) VALUES "
        "('codex', 'kimi', '{\"default\":\"pair-model\"}')",
        "INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping) VALUES "
        "('gemini-cli', 'kimi', '{\"default\":\"other-model\"}')"},
       "pair-model"},
      {"another tool's row of the provider",
       {"INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping) VALUES "
        "('gemini-cli', 'kimi', '{\"default\":\"provider-model\"}')"},
       "provider-model"},
      {"mappings that name no model",
       {"INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping) VALUES "
        "('codex', 'kimi', '{\"default\":\"\"}')",
        "INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping) VALUES "
        "('gemini-cli', 'kimi', 'not json')"},
       "moonshot-v1-8k"},
  };
  for (const auto& c : cases) {
    // A new store per case keeps the rows of one case from serving as a fallback source in the
    // next.
    auto db = open_store(make_temp_dir("tools"));
    ASSERT_TRUE(db);
    for (const char* sql : c.arrange) exec(*db, sql);
    ASSERT_TRUE(set_tool_active_provider(*db, "codex", "kimi").ok()) << c.what;
    // Whichever source won, the pair's row must end up holding the model in full and active as 1,
    // even where a row with another mapping was there before.
    EXPECT_EQ(one_text(*db,
                       "SELECT model_mapping || '/' || active FROM tool_provider_configs WHERE "
                       "tool_id = 'codex' AND provider_id = 'kimi'"),
              std::string("{\"default\":\"") + c.want + "\"}/1")
        << c.what;
  }
}

TEST(Activation, AModelSavedInQuickConfigurationSurvivesTheSwitch) {
  auto db = open_store(make_temp_dir("tools"));
  ASSERT_TRUE(db);
  // The key is needed for the load further down, which refuses a provider without one.
  ASSERT_TRUE(set_provider_api_key(*db, "kimi", "sk-kimi").ok());
  ASSERT_TRUE(set_provider_model(*db, "kimi", "my-own").ok());
  ASSERT_TRUE(set_tool_active_provider(*db, "codex", "kimi").ok());
  auto access = load_tool_api_config(*db, "codex");
  ASSERT_TRUE(access.ok()) << access.error();
  EXPECT_EQ(access->model, "my-own");
  // There is one kimi row for each tool and all of them name the saved model, codex included, so
  // the switch has not put the table's model in its place.
  EXPECT_EQ(count(*db,
                  "SELECT COUNT(*) FROM tool_provider_configs WHERE provider_id = 'kimi' AND "
                  "model_mapping = '{\"default\":\"my-own\"}'"),
            tool_count());
}

TEST(Activation, UnknownIdsFailInStepOrder) {
  auto db = open_store(make_temp_dir("tools"));
  ASSERT_TRUE(db);
  struct Case {
    const char* tool;
    const char* provider;
    const char* error;
  };
  // The errors show which step fails first. For codex/nope the tool row exists, so writing the
  // provider id breaks the foreign key. For ghost/nope the update matches no row and nothing is
  // checked, so the provider lookup fails instead. For ghost/deepseek the provider is found, and
  // the missing tool is what fails. "Codex" behaves like an unknown tool because ids are
  // case-sensitive.
  const std::vector<Case> cases = {
      {"codex", "nope", "FOREIGN KEY constraint failed"},
      {"ghost", "nope", "Provider nope not found: Query returned no rows"},
      {"ghost", "deepseek", "Query returned no rows"},
      {"Codex", "deepseek", "Query returned no rows"},
  };
  for (const auto& c : cases) {
    auto r = set_tool_active_provider(*db, c.tool, c.provider);
    EXPECT_EQ(r.ok() ? "<ok>" : r.error(), c.error) << c.tool << "/" << c.provider;
  }
  // None of the failed switches may leave an active provider or a configuration row behind.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM cli_tools WHERE active_provider_id IS NOT NULL"), 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM tool_provider_configs"), 0);

  // An unreadable provider row counts as not found.
  exec(*db, "UPDATE providers SET category = NULL WHERE id = 'zhipu'");
  // The zhipu row exists, so the foreign key holds and the failure comes from reading the row; the
  // reason is appended to the not-found text.
  EXPECT_EQ(set_tool_active_provider(*db, "codex", "zhipu").error(),
            "Provider zhipu not found: Invalid column type Null at index: 6, name: category");
}

// The key may be missing: the store records the switch all the same, and the
// tool's writer is the one to refuse it.
TEST(Activation, AProviderWithoutKeyIsSwitchedAndAnswersAnEmptyKey) {
  auto db = open_store(make_temp_dir("tools"));
  ASSERT_TRUE(db);
  auto r = set_tool_active_provider(*db, "codex", "groq");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->api_key, "");
  EXPECT_EQ(get_active_provider_for_tool(*db, "codex")->value_or(""), "groq");
  EXPECT_EQ(count(*db,
                  "SELECT COUNT(*) FROM tool_provider_configs WHERE tool_id = 'codex' AND "
                  "provider_id = 'groq' AND active = 1"),
            1);

  // Repeating the switch after the key is saved must work on a pair that already has its row, and
  // must answer the new key.
  ASSERT_TRUE(set_provider_api_key(*db, "groq", "gsk").ok());
  r = set_tool_active_provider(*db, "codex", "groq");
  // On failure the error text takes the place of the joined name and key, so the mismatch message
  // shows the cause.
  EXPECT_EQ(r.ok() ? r->provider_name + "/" + r->api_key : r.error(), "Groq/gsk");
}

// Arranges codex -> deepseek with a key; mapping nullptr leaves the pair without
// a configuration row.
void arrange_upstream(Database& db, const char* mapping) {
  ASSERT_TRUE(set_provider_api_key(db, "deepseek", "sk-secret-123").ok());
  // Sets the column directly, since set_tool_active_provider would store a model mapping of its
  // own and leave no pair without a row.
  exec(db, "UPDATE cli_tools SET active_provider_id = 'deepseek' WHERE id = 'codex'");
  // Clears the table for all tools, so the mapping passed in is the only one a load can find.
  exec(db, "DELETE FROM tool_provider_configs");
  if (!mapping) return;
  auto st = db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping) "
                        "VALUES ('codex', 'deepseek', ?1)");
    // Binding the mapping lets any text through unchanged, including JSON quotes and text that is
    // not JSON.
    q.bind(1, std::string(mapping));
    q.exec();
  });
  ASSERT_TRUE(st.ok()) << st.error();
}

TEST(UpstreamAccess, ResolvesKeyUrlAndModelAndTracesOnlyTheKeyLength) {
  auto db = open_store(make_temp_dir("tools"));
  ASSERT_TRUE(db);
  arrange_upstream(*db, "{\"default\":\"deepseek-chat\"}");
  // Read before the LogTail is made, so that only lines from the load itself can appear in the
  // comparison.
  const std::string url = get_provider(*db, "deepseek")->value().base_url;
  LogTail log;
  auto r = load_tool_api_config(*db, "codex");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(dump_json(to_json(*r)), "{\"api_key\":\"sk-secret-123\",\"base_url\":\"" + url +
                                        "\",\"model\":\"deepseek-chat\"}");
  // The full list is compared, so an extra line or a changed order fails too. The key appears just
  // as its length, 13 for "sk-secret-123". The raw mapping is traced twice: quoted and escaped in
  // mm_result, then plain in mm_json.
  EXPECT_EQ(log.added(),
            (std::vector<std::string>{
                "[get_tool_api_config] tool_id=codex",
                "[get_tool_api_config] provider_id=\"deepseek\"",
                "[get_tool_api_config] pid=deepseek",
                "[get_tool_api_config] api_key len=13, base_url=" + url,
                "[get_tool_api_config] querying tool_id=codex, provider_id=deepseek",
                "[get_tool_api_config] mm_result=\"{\\\"default\\\":\\\"deepseek-chat\\\"}\"",
                "[get_tool_api_config] mm_json={\"default\":\"deepseek-chat\"}",
                "[get_tool_api_config] parsed model='deepseek-chat'",
                "[get_tool_api_config] returning model='deepseek-chat'",
            }));
}

TEST(UpstreamAccess, ModelIsEmptyWhenTheMappingGivesNoTextDefault) {
  struct Case {
    const char* mapping;  // nullptr: no configuration row
    const char* trace;    // a line the log must hold
  };
  // A missing row, a missing default and a default that is not text all lead to an empty model; 42
  // is not turned into "42". A null trace marks the case whose log must hold a parse error, the
  // exact wording of which is not fixed here.
  const std::vector<Case> cases = {
      {nullptr, "[get_tool_api_config] mm_result=no row"},
      {"{}", "[get_tool_api_config] parsed model=''"},
      {"{\"default\":42}", "[get_tool_api_config] parsed model=''"},
      {"not json", nullptr},
  };
  for (const auto& c : cases) {
    auto db = open_store(make_temp_dir("tools"));
    ASSERT_TRUE(db);
    arrange_upstream(*db, c.mapping);
    LogTail log;
    auto r = load_tool_api_config(*db, "codex");
    ASSERT_TRUE(r.ok()) << r.error();
    // An empty model is still a successful load, and the key is resolved as usual.
    EXPECT_EQ(r->model, "") << (c.mapping ? c.mapping : "no row");
    EXPECT_EQ(r->api_key, "sk-secret-123");
    auto lines = log.added();
    if (c.trace) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.trace), lines.end()) << c.trace;
    } else {
      bool parse_error = false;
      for (const auto& l : lines) {
        // Matches on the prefix, since the rest of the line comes from the JSON parser. After a
        // parse error no "parsed model" line may follow.
        if (l.rfind("[get_tool_api_config] parse error: ", 0) == 0) parse_error = true;
        EXPECT_EQ(l.find("parsed model"), std::string::npos);
      }
      EXPECT_TRUE(parse_error);
    }
  }
}

TEST(UpstreamAccess, FailuresAndTheTraceLinesBeforeThem) {
  auto db = open_store(make_temp_dir("tools"));
  ASSERT_TRUE(db);
  {
    LogTail log;
    // No provider is set in a new store. The load stops after tracing "none", before any provider
    // or mapping is read.
    EXPECT_EQ(load_tool_api_config(*db, "codex").error(), "工具 'codex' 未配置活跃 Provider");
    EXPECT_EQ(log.added(), (std::vector<std::string>{"[get_tool_api_config] tool_id=codex",
                                                     "[get_tool_api_config] provider_id=none"}));
  }
  // An id that matches no tool gives the same message as a tool without a provider.
  EXPECT_EQ(load_tool_api_config(*db, "CODEX").error(), "工具 'CODEX' 未配置活跃 Provider");

  // NULL and an empty string both count as no key. The length 0 is traced first and is the last
  // line, so the load gives up before it looks at the model mapping.
  for (const char* key_sql : {"UPDATE providers SET api_key = NULL WHERE id = 'kimi'",
                              "UPDATE providers SET api_key = '' WHERE id = 'kimi'"}) {
    exec(*db, key_sql);
    exec(*db, "UPDATE cli_tools SET active_provider_id = 'kimi' WHERE id = 'codex'");
    LogTail log;
    EXPECT_EQ(load_tool_api_config(*db, "codex").error(), "Provider 'kimi' 未配置 API Key");
    auto lines = log.added();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("[get_tool_api_config] api_key len=0, base_url=", 0), 0u)
        << lines.back();
  }

  // With enforcement on, the foreign key would reject a provider id that has no row.
  exec_unchecked(*db, "UPDATE cli_tools SET active_provider_id = 'ghost' WHERE id = 'codex'");
  EXPECT_EQ(load_tool_api_config(*db, "codex").error(),
            "Provider 'ghost' 不存在: Query returned no rows");
}

}  // namespace
}  // namespace tarnwick
