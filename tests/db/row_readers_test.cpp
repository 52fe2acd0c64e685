/*
 * Checks how SQLite values become typed fields, first one column at a time and then as whole rows.
 * Scratch evaluates a literal and hands the row to a reader wrapped by kind(), which turns value
 * or failure into one comparable string. ReaderRows instead changes rows in a real store and reads
 * them back through list(), which holds the store's lock and stops at the first bad row. The
 * queries and readers must agree on column positions, and the expected error texts include those
 * positions.
 */
#include <cmath>
#include <functional>

#include "db/records.h"
#include "db/row_readers.h"
#include "db_fixture.h"

namespace tarnwick {
namespace {

using test::make_temp_dir;
using test::open_store;
using test::stored_provider_count;

// One scratch file for single-value reads: each case selects a literal.
class Scratch {
 public:
  // The create flag is needed because s.db does not exist yet. No table is made, since the cases
  // select bare literals.
  Scratch()
      : c_((make_temp_dir("rr") / "s.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {}
  // Runs `reader` on the one row of "SELECT <expr> AS v" and answers its
  // rendering: the value, or "ERR:" + the failure text.
  std::string read(const std::string& expr,
                   const std::function<std::string(const SQLite::Statement&)>& reader) {
    // The alias gives the column the fixed name "v", which the expected error texts repeat. The
    // expression is pasted in as SQL, so a case chooses the storage type by how it writes its
    // literal.
    SQLite::Statement q(c_, "SELECT " + expr + " AS v");
    // The reader looks at the current row, so the statement has to be stepped first.
    q.executeStep();
    return reader(q);
  }

 private:
  SQLite::Database c_;
};

// Adapts a column reader of any result type to one common signature, so a single table can hold
// them all. T is deduced from the reader, and show turns its value into text.
template <class T, class Show>
std::function<std::string(const SQLite::Statement&)> kind(Result<T> (*f)(const SQLite::Statement&,
                                                                         int),
                                                          Show show) {
  // Both are captured by value because the returned function outlives this call.
  return [f, show](const SQLite::Statement& q) {
    auto r = f(q, 0);
    return r.ok() ? show(*r) : "ERR:" + r.error();
  };
}

// "none" stands for null, so it stays distinct from an empty text, which renders as nothing.
std::string show_opt_text(const std::optional<std::string>& v) { return v ? *v : "none"; }
std::string show_opt_real(const std::optional<double>& v) {
  // std::to_string prints six decimals, so an integer 3 read as a real shows as "3.000000".
  return v ? std::to_string(*v) : "none";
}
std::string show_opt_u32(const std::optional<uint32_t>& v) {
  return v ? std::to_string(*v) : "none";
}
std::string show_bool(bool b) { return b ? "true" : "false"; }
// Each entry ends in a semicolon: one pair gives "{codex=kimi;}" and an empty map gives "{}".
std::string show_map(const std::map<std::string, std::string>& m) {
  std::string out;
  for (const auto& [k, v] : m) out += k + "=" + v + ";";
  return "{" + out + "}";
}

TEST(ColumnKinds, AcceptAndRefuseByStoredType) {
  Scratch s;
  // Text is never converted from another type. A text value must also hold valid UTF-8; the cast
  // case has the right type but fails that second check with a different message.
  const auto text = kind(column_text, [](const std::string& v) { return v; });
  const auto opt_text = kind(column_opt_text, show_opt_text);
  // The value is checked against the 32-bit range, not wrapped: 2147483647 passes and 2147483648
  // is an error. A real such as 1.0 is refused even though it is whole.
  const auto i32 = kind(column_i32, [](int32_t v) { return std::to_string(v); });
  const auto i64 = kind(column_i64, [](int64_t v) { return std::to_string(v); });
  // Integers are accepted and widened, but the text '3' is not parsed.
  const auto real = kind(column_opt_real, show_opt_real);
  // NULL means no value, while -1 and 4294967296 are errors because they lie just outside 0 to
  // 4294967295.
  const auto u32 = kind(column_opt_u32, show_opt_u32);
  // The flag readers differ on values other than 0 and 1. This one is true for exactly 1, so 2 and
  // -1 are false.
  const auto eq1 = kind(column_flag_eq1, show_bool);
  // True for any nonzero value, but the number must first fit 32 bits: 3000000000 is an error here
  // and true for column_bool.
  const auto ne0 = kind(column_flag_ne0, show_bool);
  const auto boolean = kind(column_bool, show_bool);
  // Content that is not an object of strings gives an empty map instead of an error. One bad value
  // drops everything: {"a":"x","b":1} loses "a" too. A NULL column is still a failure, since that
  // is a matter of type.
  const auto map = kind(column_json_map, show_map);

  struct Case {
    const char* expr;
    // Points at one of the readers above, which must therefore stay alive until the loop has
    // finished.
    const std::function<std::string(const SQLite::Statement&)>* reader;
    const char* want;
  };
  const Case cases[] = {
      {"'abc'", &text, "abc"},
      {"NULL", &text, "ERR:Invalid column type Null at index: 0, name: v"},
      {"7", &text, "ERR:Invalid column type Integer at index: 0, name: v"},
      {"x'41'", &text, "ERR:Invalid column type Blob at index: 0, name: v"},
      {"CAST(x'C328' AS TEXT)", &text,
       "ERR:Conversion error from type Text at index: 0, invalid utf-8 sequence"},
      {"''", &text, ""},
      {"NULL", &opt_text, "none"},
      {"''", &opt_text, ""},
      {"1.5", &opt_text, "ERR:Invalid column type Real at index: 0, name: v"},
      {"2147483647", &i32, "2147483647"},
      {"-2147483648", &i32, "-2147483648"},
      {"2147483648", &i32, "ERR:Integer 2147483648 out of range at index 0"},
      {"'5'", &i32, "ERR:Invalid column type Text at index: 0, name: v"},
      {"1.0", &i32, "ERR:Invalid column type Real at index: 0, name: v"},
      {"9223372036854775807", &i64, "9223372036854775807"},
      {"NULL", &i64, "ERR:Invalid column type Null at index: 0, name: v"},
      {"3", &real, "3.000000"},
      {"2.5", &real, "2.500000"},
      {"NULL", &real, "none"},
      {"'3'", &real, "ERR:Invalid column type Text at index: 0, name: v"},
      {"x'00'", &real, "ERR:Invalid column type Blob at index: 0, name: v"},
      {"NULL", &u32, "none"},
      {"4294967295", &u32, "4294967295"},
      {"4294967296", &u32, "ERR:Integer 4294967296 out of range at index 0"},
      {"-1", &u32, "ERR:Integer -1 out of range at index 0"},
      {"1", &eq1, "true"},
      {"2", &eq1, "false"},
      {"-1", &eq1, "false"},
      {"2", &ne0, "true"},
      {"0", &ne0, "false"},
      {"3000000000", &ne0, "ERR:Integer 3000000000 out of range at index 0"},
      {"3000000000", &boolean, "true"},
      {"0", &boolean, "false"},
      {"'1'", &boolean, "ERR:Invalid column type Text at index: 0, name: v"},
      {"'{\"codex\":\"kimi\"}'", &map, "{codex=kimi;}"},
      {"'[]'", &map, "{}"},
      {"''", &map, "{}"},
      {"'{\"a\":\"x\",\"b\":1}'", &map, "{}"},
      {"'{not json'", &map, "{}"},
      {"NULL", &map, "ERR:Invalid column type Null at index: 0, name: v"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.read(c.expr, *c.reader), c.want) << c.expr;
}

// Rows arranged on a real store through its own connection: values the store
// never writes itself, to see what each reader makes of them.
class ReaderRows : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_store(make_temp_dir("rr"));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use db_ without
    // checking it.
    ASSERT_TRUE(db_);
  }
  void exec(const std::string& sql) {
    auto st = db_->with_lock([&](SQLite::Database& c) { c.exec(sql); });
    // A fatal assertion returns from this helper only. The calling test is marked as failed but
    // continues with its next line.
    ASSERT_TRUE(st.ok()) << st.error();
  }
  // Reads every row of `sql` with `reader`, stopping at the first failure as the
  // list queries do.
  template <class T>
  Result<std::vector<T>> list(const std::string& sql,
                              Result<T> (*reader)(const SQLite::Statement&)) {
    // The return type is spelled out because the lambda returns both an error and a vector, from
    // which no single type could be deduced.
    return db_->with_lock([&](SQLite::Database& c) -> Result<std::vector<T>> {
      SQLite::Statement q(c, sql);
      std::vector<T> out;
      while (q.executeStep()) {
        auto r = reader(q);
        // Rows already collected are dropped: the caller gets either the full list or the error.
        if (!r) return Err(r.error());
        out.push_back(std::move(*r));
      }
      return out;
    });
  }
  // A new fixture object is built for each test, so changes made by one test do not reach the
  // next.
  std::unique_ptr<Database> db_;
};

// The readers work by position: icon is column 5 and input_price column 11, as the error texts
// below show. The trailing space lets a test append WHERE or ORDER BY.
constexpr const char* kProviderSql =
    "SELECT id, name, base_url, api_key, api_key_signup_url, icon, category, enabled, sort_order, "
    "created_at, updated_at, input_price, output_price FROM providers ";
// pid and running come last here, after the timestamps, although the McpServer record holds them
// before. That is why a bad pid is reported at index 11.
constexpr const char* kServerSql =
    "SELECT id, name, transport, command, args, url, env, headers, enabled, created_at, "
    "updated_at, pid, running FROM mcp_servers ";
// Keeps the order of the full provider query but ends at sort_order, without timestamps and
// prices.
constexpr const char* kExportProviderSql =
    "SELECT id, name, base_url, api_key, api_key_signup_url, icon, category, enabled, sort_order "
    "FROM providers ";

TEST_F(ReaderRows, ProviderRows) {
  exec("UPDATE providers SET input_price = 3, output_price = 0.25, enabled = 2 WHERE id='openai'");
  auto ps = list<Provider>(
      std::string(kProviderSql) + "WHERE id IN ('openai','ollama') ORDER BY sort_order",
      provider_from_row);
  ASSERT_TRUE(ps.ok()) << ps.error();
  ASSERT_EQ(ps->size(), 2u);
  const Provider& openai = (*ps)[0];
  // The stored 3 and the record's 3.0 are equal, whichever number type SQLite kept.
  EXPECT_EQ(openai.input_price, std::optional<double>(3.0));
  EXPECT_EQ(openai.output_price, std::optional<double>(0.25));
  EXPECT_FALSE(openai.enabled);  // provider flags count only 1
  EXPECT_FALSE(openai.api_key.has_value());
  // The signup address is stored as empty text and must not turn into null.
  EXPECT_EQ((*ps)[1].api_key_signup_url, std::optional<std::string>(""));
  EXPECT_TRUE((*ps)[1].enabled);

  // REAL affinity turns a numeric-looking text into a number, so the text that
  // survives storage is a non-numeric one.
  exec("UPDATE providers SET input_price = '3 USD' WHERE id='openai'");
  // There is no WHERE here, so the one bad price makes the complete listing fail.
  auto bad = list<Provider>(std::string(kProviderSql) + "ORDER BY sort_order", provider_from_row);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid column type Text at index: 11, name: input_price");
}

TEST_F(ReaderRows, NullIconFailsTheListButTheExportSkipsOnlyThatRow) {
  exec("UPDATE providers SET icon = NULL WHERE id='kimi'");
  auto all = list<Provider>(std::string(kProviderSql) + "ORDER BY sort_order", provider_from_row);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error(), "Invalid column type Null at index: 5, name: icon");

  // The export reads row by row and leaves out what it cannot read.
  auto rows = db_->with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(c, kExportProviderSql);
    std::vector<json> out;
    while (q.executeStep()) {
      // The result is true only for a readable row, so a failure is passed over and the loop goes
      // on. This is the opposite of list(), which would return at this point.
      if (auto r = export_provider_row(q)) out.push_back(*r);
    }
    return out;
  });
  ASSERT_TRUE(rows.ok());
  // Only kimi is missing; the rows after it are still exported.
  EXPECT_EQ(static_cast<int64_t>(rows->size()), stored_provider_count() - 1);
}

TEST_F(ReaderRows, ServerAndLinkFlagsCountEveryNonZeroValue) {
  // The pid is the largest unsigned 32-bit value, which a signed 32-bit read would refuse or turn
  // negative.
  exec("UPDATE mcp_servers SET enabled = 2, pid = 4294967295, running = 1 WHERE id='git'");
  exec(
      "INSERT INTO mcp_server_tools (mcp_server_id, tool_id, enabled) VALUES ('git', 'codex', -5)");
  auto s = list<McpServer>(std::string(kServerSql) + "WHERE id='git'", mcp_server_from_row);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE((*s)[0].enabled);
  EXPECT_EQ((*s)[0].pid, std::optional<uint32_t>(4294967295u));
  EXPECT_TRUE((*s)[0].running);
  EXPECT_FALSE((*s)[0].env.has_value());
  auto l = list<McpServerTool>("SELECT mcp_server_id, tool_id, enabled FROM mcp_server_tools",
                               mcp_server_tool_from_row);
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE((*l)[0].enabled);

  // The export has its own query and reader, without timestamps, pid and running, so it is stepped
  // by hand here.
  auto exp = db_->with_lock([](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT id, name, transport, command, args, url, env, headers, enabled "
                        "FROM mcp_servers WHERE id='git'");
    q.executeStep();
    return export_mcp_server_row(q);
  });
  ASSERT_TRUE(exp.ok()) << exp.error();
  // The keys come out in alphabetical order, unlike the declaration order of the record's to_json.
  // The args column stays one string, so its inner quotes appear escaped.
  EXPECT_EQ(
      dump_json(*exp),
      R"({"args":"[\"-y\", \"@modelcontextprotocol/server-git\"]","command":"npx","enabled":true,)"
      R"("env":null,"headers":null,"id":"git","name":"Git 操作","transport":"stdio","url":null})");

  // The first two values are integers outside the unsigned 32-bit range, and the other two have
  // the wrong type.
  for (const char* pid : {"-1", "4294967296", "1.5", "'twelve'"}) {
    exec(std::string("UPDATE mcp_servers SET pid = ") + pid + " WHERE id='git'");
    auto bad =
        list<McpServer>(std::string(kServerSql) + "ORDER BY created_at", mcp_server_from_row);
    ASSERT_FALSE(bad.ok()) << pid;
    // The two kinds of failure word the position differently: a range error says "at index 11" and
    // a type error says "at index: 11". Either is accepted, since the point is that pid is the
    // column blamed.
    EXPECT_TRUE(bad.error().find("at index: 11") != std::string::npos ||
                bad.error().find("at index 11") != std::string::npos)
        << bad.error();
  }
}

TEST_F(ReaderRows, ToolAndDetectionFlagsCountOnlyOne) {
  exec("UPDATE cli_tools SET enabled = 2 WHERE id='codex'");
  // The cache holds both a 1 and a 2, so a reader that took any nonzero value as true would report
  // opencode as installed.
  exec("INSERT INTO detection_cache (tool_id, installed) VALUES ('codex', 1), ('opencode', 2)");
  auto tools = list<CliTool>(
      "SELECT id, name, config_type, config_path, active_provider_id, enabled, description FROM "
      "cli_tools WHERE id IN ('codex','opencode') ORDER BY id",
      cli_tool_from_row);
  ASSERT_TRUE(tools.ok()) << tools.error();
  // The rows are sorted by id, so index 0 is codex, whose 2 reads as disabled, and index 1 is the
  // untouched opencode.
  EXPECT_FALSE((*tools)[0].enabled);
  EXPECT_TRUE((*tools)[1].enabled);
  EXPECT_FALSE((*tools)[0].active_provider_id.has_value());
  auto det = list<std::pair<std::string, bool>>(
      "SELECT tool_id, installed FROM detection_cache ORDER BY tool_id", detection_cache_from_row);
  ASSERT_TRUE(det.ok());
  EXPECT_EQ(*det,
            (std::vector<std::pair<std::string, bool>>{{"codex", true}, {"opencode", false}}));
}

TEST_F(ReaderRows, ChatAlertAndTemplateRows) {
  // No title is given, so the one expected below comes from the column's default.
  exec(
      "INSERT INTO chat_sessions (id, tool_id, created_at, updated_at) VALUES ('s1', 'codex', 10, "
      "20)");
  exec(
      "INSERT INTO chat_messages (session_id, role, content, timestamp) VALUES ('s1', 'user', "
      "'hi', 30)");
  auto sessions = list<ChatSession>(
      "SELECT s.id, s.tool_id, s.title, s.created_at, s.updated_at, (SELECT COUNT(*) FROM "
      "chat_messages m WHERE m.session_id = s.id) FROM chat_sessions s",
      chat_session_from_row);
  ASSERT_TRUE(sessions.ok()) << sessions.error();
  // The message count is not a stored column; the subquery counts the one message inserted for s1.
  EXPECT_EQ((*sessions)[0], (ChatSession{"s1", "codex", "新对话", 10, 20, 1}));
  auto msgs = list<ChatMessage>(
      "SELECT id, session_id, role, content, timestamp FROM chat_messages", chat_message_from_row);
  ASSERT_TRUE(msgs.ok());
  EXPECT_EQ((*msgs)[0], (ChatMessage{1, "s1", "user", "hi", 30}));
  // The text "30s" is not a number, so SQLite cannot convert it and the integer reader meets a
  // text value.
  exec("UPDATE chat_messages SET timestamp = '30s'");
  EXPECT_FALSE(
      list<ChatMessage>("SELECT id, session_id, role, content, timestamp FROM chat_messages",
                        chat_message_from_row)
          .ok());

  // The limit needs more than 32 bits, and the flag 7 must read as enabled.
  exec(
      "INSERT INTO usage_alerts (tool_id, threshold_percent, monthly_limit_tokens, enabled) VALUES "
      "('codex', 90, 5000000000, 7)");
  auto alerts = list<UsageAlert>(
      "SELECT tool_id, threshold_percent, monthly_limit_tokens, enabled, created_at, updated_at "
      "FROM usage_alerts",
      usage_alert_from_row);
  ASSERT_TRUE(alerts.ok()) << alerts.error();
  EXPECT_EQ((*alerts)[0].monthly_limit_tokens, 5000000000);
  EXPECT_TRUE((*alerts)[0].enabled);

  exec(
      "INSERT INTO config_templates (id, name, tool_provider_map) VALUES ('t1', 'a', "
      "'{\"codex\":\"kimi\"}'), ('t2', 'b', '[]')");
  const std::string tpl_sql =
      "SELECT id, name, description, tool_provider_map, created_at, updated_at FROM "
      "config_templates ORDER BY id";
  auto tpls = list<ConfigTemplate>(tpl_sql, config_template_from_row);
  ASSERT_TRUE(tpls.ok()) << tpls.error();
  EXPECT_EQ((*tpls)[0].tool_provider_map, (std::map<std::string, std::string>{{"codex", "kimi"}}));
  // The stored '[]' is valid JSON but not an object, so the row is read with no entries instead of
  // failing.
  EXPECT_TRUE((*tpls)[1].tool_provider_map.empty());
  // The map is read first, so a bad map is what gets reported even when other
  // columns are bad too.
  exec("UPDATE config_templates SET tool_provider_map = x'7B7D', description = NULL WHERE id='t2'");
  auto bad = list<ConfigTemplate>(tpl_sql, config_template_from_row);
  // The null description sits at index 2, before the map, yet index 3 is reported. Reading the
  // fields in query order would change this message.
  EXPECT_EQ(bad.error(), "Invalid column type Blob at index: 3, name: tool_provider_map");
}

TEST_F(ReaderRows, InvalidUtf8IsAReaderFailure) {
  // The cast makes the stored type TEXT whatever the bytes are, so the type check passes and the
  // UTF-8 check is the one that fails.
  exec("UPDATE providers SET name = CAST(x'4F70656EC3' AS TEXT) WHERE id='openai'");
  auto ps = list<Provider>(std::string(kProviderSql) + "WHERE id='openai'", provider_from_row);
  ASSERT_FALSE(ps.ok());
  EXPECT_EQ(ps.error(), "Conversion error from type Text at index: 1, invalid utf-8 sequence");
  // The failure is a returned error, not an exception thrown under the lock, so the store stays
  // usable.
  EXPECT_FALSE(db_->poisoned());
}

TEST(FindChatSession, FirstExactMatch) {
  // Two sessions share an id and differ in title, which shows which one is picked. "sess_a" is
  // also the beginning of "sess_ab", so a prefix match would return "x" or "y" for the wrong id.
  std::vector<ChatSession> list = {{"sess_a", "t", "x", 1, 1, 0},
                                   {"sess_ab", "t", "y", 1, 1, 0},
                                   {"sess_ab", "t", "z", 1, 1, 0}};
  auto hit = find_chat_session_by_id(list, "sess_ab");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->title, "y");
  // "sess_" begins every id in the list but equals none of them.
  EXPECT_FALSE(find_chat_session_by_id(list, "sess_").has_value());
  EXPECT_FALSE(find_chat_session_by_id({}, "sess_a").has_value());
}

}  // namespace
}  // namespace tarnwick
