/*
 * Opens the store in fresh temporary folders and checks what a start leaves behind: recorded
 * schema versions, seeded rows, file modes, error texts and the state of the lock. Many tests go
 * round the same loop: open and drop the store, change the file through a second plain connection
 * from raw(), start again, then read the result. The database file in the test's folder carries
 * the state between those steps, so the order of opening, editing and reopening matters. The last
 * tests stay on one open store and use with_lock directly, to show which failures leave it usable
 * and which do not.
 */
#include <SQLiteCpp/Transaction.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "db/catalogue.h"
#include "db/schema.h"
#include "db/seeds.h"
#include "db/settings.h"
#include "db_fixture.h"
#include "process/runner.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {
namespace {

using test::count;
using test::make_temp_dir;
using test::open_store;
using test::raw;
using test::stored_provider_count;
using test::tool_count;

// Ascending order lets a caller compare the result with a literal list, in which gaps and
// duplicates show up too.
std::vector<int64_t> versions(SQLite::Database& c) {
  std::vector<int64_t> out;
  SQLite::Statement q(c, "SELECT version FROM schema_version ORDER BY version");
  while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
  return out;
}

// Reads the first column of the first row. The two markers let one comparison tell a missing row
// and a NULL from an empty text, which comes back as "".
std::string one_text(SQLite::Database& c, const std::string& sql) {
  SQLite::Statement q(c, sql);
  if (!q.executeStep()) return "<no row>";
  return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
}

// The mask keeps setuid, setgid and sticky along with the permission bits, so an unexpected
// special bit fails a comparison with 0700 or 0600 as well.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DatabaseInit, FirstStartCreatesSchemaVersionsAndCatalogues) {
  // Two folder levels are missing here, so the start has to create the parents as well as the data
  // folder.
  auto dir = make_temp_dir("db") / "nested" / "com.tarnwick.cn.app";
  auto db = open_store(dir);
  ASSERT_TRUE(db);
  auto c = raw(dir);
  // Versions 9, 10 and 12 do not exist, which leaves 14 rows. A new migration changes this list,
  // the 14 in SecondStartChangesNothing and the 13 in ColumnWithoutItsVersionRowFailsEveryStart.
  EXPECT_EQ(versions(c), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 11, 13, 14, 15, 16, 17}));
  EXPECT_EQ(
      count(c,
            "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"),
      14);
  // The name filter leaves out the indexes SQLite makes by itself for keys, whose names start with
  // sqlite_autoindex_.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"),
            10);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM cli_tools"), tool_count());
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM providers"), stored_provider_count());
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM mcp_servers"), 11);

  // A provider without a signup page holds an empty text, not NULL; the next check extends that to
  // the whole table.
  EXPECT_EQ(one_text(c, "SELECT api_key_signup_url FROM providers WHERE id='ollama'"), "");
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM providers WHERE api_key_signup_url IS NULL"), 0);
  EXPECT_EQ(
      count(c,
            "SELECT COUNT(*) FROM providers WHERE api_key IS NOT NULL OR input_price IS NOT NULL"),
      0);
  EXPECT_EQ(count(c,
                  "SELECT COUNT(*) FROM cli_tools WHERE config_path <> '' OR active_provider_id IS "
                  "NOT NULL OR enabled <> 1"),
            0);
  // This row comes from a migration and not from the seeds, which is why it stays away once
  // deleted in UserEditsSurviveAndDeletedPresetsFollowTheirSource.
  EXPECT_EQ(count(c, "SELECT sort_order FROM providers WHERE id='volcengine'"), 1);
  EXPECT_EQ(one_text(c, "SELECT base_url FROM providers WHERE id='volcengine'"),
            one_text(c, "SELECT base_url FROM providers WHERE id='bytedance'"));
  // Texts stored byte for byte: spacing of the JSON texts, the literal
  // %USERPROFILE%, and the icon with its variation selector.
  EXPECT_EQ(one_text(c, "SELECT args FROM mcp_servers WHERE id='filesystem'"),
            R"(["-y", "@modelcontextprotocol/server-filesystem", "%USERPROFILE%"])");
  EXPECT_EQ(one_text(c, "SELECT env FROM mcp_servers WHERE id='slack'"),
            R"({"SLACK_BOT_TOKEN": "", "SLACK_TEAM_ID": ""})");
  EXPECT_EQ(one_text(c, "SELECT env FROM mcp_servers WHERE id='git'"), "<null>");
  EXPECT_EQ(count(c,
                  "SELECT COUNT(*) FROM mcp_servers WHERE transport<>'stdio' OR url IS NOT NULL OR "
                  "running<>0 OR pid IS NOT NULL"),
            0);
  EXPECT_EQ(one_text(c, "SELECT icon FROM providers WHERE id='qwen'"), "\xE2\x98\x81\xEF\xB8\x8F");
  // Comparing the value alone would not show its storage class; a text bound as a blob would give
  // typeof 'blob'.
  EXPECT_EQ(one_text(c, "SELECT typeof(icon) FROM providers WHERE id='groq'"), "text");
}

// The tools' rows are written from the tool catalogue, in its seeding order
// rather than the order of its rows.
TEST(DatabaseInit, ToolRowsAreSeededFromTheToolCatalogue) {
  auto dir = make_temp_dir("db");
  ASSERT_TRUE(open_store(dir));
  auto c = raw(dir);
  std::vector<std::string> got, want;
  // The table is filled from empty, so rowid order is the order of insertion, and that is what
  // this test compares.
  SQLite::Statement q(c, "SELECT id, name, config_type, description FROM cli_tools ORDER BY rowid");
  while (q.executeStep())
    got.push_back(q.getColumn(0).getString() + "|" + q.getColumn(1).getString() + "|" +
                  q.getColumn(2).getString() + "|" + q.getColumn(3).getString());
  for (const std::string& id : seeded_tool_ids()) {
    const ToolRow& t = *find_tool(id);
    want.push_back(t.id + "|" + t.name + "|" + t.config_type + "|" + t.description);
  }
  // Comparing whole vectors checks order as well as content: the right rows written in catalogue
  // order instead of seeding order would fail.
  EXPECT_EQ(got, want);
  ASSERT_EQ(static_cast<int64_t>(got.size()), tool_count());
  // Both sides above come from the same catalogue, so a wrong text there would still match. This
  // literal pins the sixth seeded tool independently.
  EXPECT_EQ(got[5], "deepseek-cli|DeepSeek CLI|json|AI 编程助手 - DeepSeek");
}

TEST(DatabaseInit, CatalogueUrlsHaveTheirStatedForm) {
  for (const auto& p : seeded_providers()) {
    // The one local provider uses plain http, so it is checked by its exact address. Skipping the
    // rest also matters for back(): its signup URL is empty, and back() on an empty string is
    // undefined.
    if (p.id == "ollama") {
      EXPECT_EQ(p.base_url, "http://localhost:11434/v1");
      continue;
    }
    // The prefix is exactly 8 characters long. A shorter URL gives a shorter substring and fails
    // the comparison without throwing.
    EXPECT_EQ(p.base_url.substr(0, 8), "https://") << p.id;
    EXPECT_EQ(p.signup_url.substr(0, 8), "https://") << p.id;
    EXPECT_EQ(p.signup_url.back(), '/') << p.id;
  }
  // The postgres preset carries no credentials.
  for (const auto& s : seeded_mcp_servers()) {
    if (s.id == "postgres") {
      EXPECT_EQ(*s.env, R"({"DATABASE_URL": "postgresql://localhost:5432/test"})");
    }
  }
}

TEST(DatabaseInit, SecondStartChangesNothing) {
  auto dir = make_temp_dir("db");
  std::string before;
  int64_t cookie = 0;
  { ASSERT_TRUE(open_store(dir)); }
  {
    auto c = raw(dir);
    // A date far in the past marks the existing rows. If the second start rewrote one with the
    // current time, the count of differing dates below would no longer be 0.
    c.exec("UPDATE schema_version SET updated_at = '2000-01-01 00:00:00'");
    cookie = count(c, "PRAGMA schema_version");
  }
  { ASSERT_TRUE(open_store(dir)); }
  auto c = raw(dir);
  EXPECT_EQ(count(c, "PRAGMA schema_version"), cookie);  // no DDL ran
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM schema_version"), 14);
  EXPECT_EQ(
      count(c, "SELECT COUNT(*) FROM schema_version WHERE updated_at <> '2000-01-01 00:00:00'"), 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM providers"), stored_provider_count());
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM cli_tools"), tool_count());
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM mcp_servers"), 11);
}

// SQLite's file change counter (header bytes 24-27, big-endian) counts the
// commits that wrote to the file.
uint32_t change_counter(const std::filesystem::path& db_file) {
  // Reads the file directly instead of asking SQLite, so the store should be closed first. The
  // counter follows commits in rollback-journal mode; in WAL mode it need not move with each one.
  std::ifstream in(db_file, std::ios::binary);
  unsigned char b[28] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  EXPECT_EQ(in.gcount(), 28) << db_file;
  // The most significant byte comes first: bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258.
  return (uint32_t{b[24]} << 24) | (uint32_t{b[25]} << 16) | (uint32_t{b[26]} << 8) | b[27];
}

TEST(DatabaseInit, FirstStartIsOneCommitAndAnUnchangedStoreIsNotWritten) {
  auto dir = make_temp_dir("db");
  { ASSERT_TRUE(open_store(dir)); }
  // Every version and catalogue in one commit, not one disk flush per step.
  EXPECT_EQ(change_counter(dir / "tarnwick.db"), 1u);
  { ASSERT_TRUE(open_store(dir)); }
  // Still 1: the second start found the versions and presets in place and committed no write.
  EXPECT_EQ(change_counter(dir / "tarnwick.db"), 1u);
  // A deleted preset is written back, by a commit of its own.
  raw(dir).exec("DELETE FROM providers WHERE id='mistral'");
  // The baseline is taken after the manual delete, because that delete is itself a commit and
  // moves the counter.
  const uint32_t edited = change_counter(dir / "tarnwick.db");
  { ASSERT_TRUE(open_store(dir)); }
  EXPECT_EQ(change_counter(dir / "tarnwick.db"), edited + 1);
  auto c = raw(dir);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM providers WHERE id='mistral'"), 1);
}

// Covers three origins of a row. Seeded rows return on the next start, rows made only by a
// migration do not because that version is already recorded, and a row with both origins returns
// through the seeds.
TEST(DatabaseInit, UserEditsSurviveAndDeletedPresetsFollowTheirSource) {
  auto dir = make_temp_dir("db");
  { ASSERT_TRUE(open_store(dir)); }
  {
    auto c = raw(dir);
    // Seeding meets this id again on the next start, so the edit survives only as long as seeding
    // leaves existing rows alone.
    c.exec("UPDATE providers SET api_key='sk-1', name='Mine' WHERE id='deepseek'");
    c.exec("UPDATE providers SET name='Edited relay' WHERE id='ruvka-api'");
    c.exec("DELETE FROM providers WHERE id IN ('mistral', 'volcengine')");
    c.exec("DELETE FROM mcp_servers WHERE id='fetch'");
  }
  { ASSERT_TRUE(open_store(dir)); }
  auto c = raw(dir);
  EXPECT_EQ(one_text(c, "SELECT api_key || '/' || name FROM providers WHERE id='deepseek'"),
            "sk-1/Mine");
  EXPECT_EQ(one_text(c, "SELECT name FROM providers WHERE id='ruvka-api'"), "Edited relay");
  EXPECT_EQ(one_text(c, "SELECT name FROM providers WHERE id='mistral'"), "Mistral AI");
  // A NULL key together with the preset's own name shows that the row was inserted afresh.
  EXPECT_EQ(one_text(c, "SELECT api_key FROM providers WHERE id='mistral'"), "<null>");
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM providers WHERE id='volcengine'"), 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM mcp_servers WHERE id='fetch'"), 1);

  // The relay row is seeded as well as migrated, so deleting it does not stick.
  c.exec("DELETE FROM providers WHERE id='ruvka-api'");
  { ASSERT_TRUE(open_store(dir)); }
  // The connection was opened before the restart but still sees the new row, because a statement
  // outside a transaction reads the latest committed state.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM providers WHERE id='ruvka-api'"), 1);
}

TEST(DatabaseInit, ColumnWithoutItsVersionRowFailsEveryStart) {
  struct Case {
    int version;
    std::string text;
  };
  const Case cases[] = {
      {6, "Migration v6 error: duplicate column name: api_key_signup_url"},
      {7, "Migration v7 error: duplicate column name: pid"},
      {15, "Migration v15 error: duplicate column name: input_price"},
  };
  for (const auto& k : cases) {
    auto dir = make_temp_dir("db");
    { ASSERT_TRUE(open_store(dir)); }
    // Without its row the version counts as not applied, so the next start runs its ALTER again on
    // a table that already has the column.
    raw(dir).exec("DELETE FROM schema_version WHERE version = " + std::to_string(k.version));
    // The second attempt shows that the failure was not recorded as done and that the text stays
    // the same from start to start.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto db = Database::init(dir);
      ASSERT_FALSE(db.ok());
      EXPECT_EQ(db.error(), k.text);
    }
    // Later versions still ran on the first start; nothing after the failure is
    // touched.
    auto c = raw(dir);
    // 14 versions less the deleted one: the failed start neither added that row back nor removed
    // others.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM schema_version"), 13);
  }
}

TEST(DatabaseInit, FailedVersionLeavesNoHalfAppliedColumns) {
  // A file where version 7's second column already exists: its first ALTER
  // succeeds, the second fails, and the first must not survive, or the file
  // would fail differently ever after.
  auto dir = make_temp_dir("db");
  { ASSERT_TRUE(open_store(dir)); }
  {
    auto c = raw(dir);
    // Leaves versions 1 to 6 recorded, so version 7 is the first one the next start runs.
    c.exec("DELETE FROM schema_version WHERE version >= 7");
    // The copy has running but lacks pid, the two columns version 7 adds. That makes its first
    // ALTER succeed and its second fail.
    c.exec(
        "CREATE TABLE m2 AS SELECT id, name, transport, command, args, url, env, headers, "
        "enabled, created_at, updated_at, running FROM mcp_servers");
    // With foreign keys on, dropping a parent table first deletes its rows implicitly, which would
    // act on or be refused by the tables that refer to it.
    c.exec("PRAGMA foreign_keys = OFF");
    c.exec("DROP TABLE mcp_servers");
    c.exec("ALTER TABLE m2 RENAME TO mcp_servers");
  }
  auto db = Database::init(dir);
  ASSERT_FALSE(db.ok());
  // The text names running and not pid, so the failure came at the second ALTER, after pid had
  // been added.
  EXPECT_EQ(db.error(), "Migration v7 error: duplicate column name: running");
  auto c = raw(dir);
  // No pid column is left: the successful first ALTER was rolled back together with the failed
  // second one.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM pragma_table_info('mcp_servers') WHERE name='pid'"), 0);
  EXPECT_EQ(count(c, "SELECT MAX(version) FROM schema_version"), 6);
}

TEST(DatabaseInit, SeedingFailureEndsTheStartWithSqliteText) {
  auto dir = make_temp_dir("db");
  { ASSERT_TRUE(open_store(dir)); }
  {
    auto c = raw(dir);
    // This gap serves as a marker: if the row is back after the failed start, the providers were
    // seeded before the servers and were kept.
    c.exec("DELETE FROM providers WHERE id='mistral'");
    // The linking table refers to mcp_servers, so it goes first.
    c.exec("DROP TABLE mcp_server_tools");
    c.exec("DROP TABLE mcp_servers");
  }
  auto db = Database::init(dir);
  ASSERT_FALSE(db.ok());
  // There is no "Migration v" prefix because the recorded versions are skipped and the error comes
  // from the seeding step.
  EXPECT_EQ(db.error(), "no such table: mcp_servers");
  // The seeds before the failing one were written.
  auto c = raw(dir);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM providers WHERE id='mistral'"), 1);
}

TEST(DatabaseInit, SeedingStoppedMidCatalogueLeavesNoPartOfItAndTheNextStartSeedsItWhole) {
  auto dir = make_temp_dir("db");
  {
    auto db = open_store(dir);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->with_lock([](SQLite::Database& c) { c.exec("DELETE FROM providers"); }).ok());
    // The callback gets the catalogue's name and a row number. Throwing at row 5 of the providers
    // stops seeding inside that catalogue, as an SQL error would.
    auto st = seed_catalogues(*db, [](std::string_view catalogue, size_t row) {
      if (catalogue == "providers" && row == 5) throw SQLite::Exception("injected stop");
    });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "injected stop");
    // Zero rows, not a handful: a catalogue goes in whole or not at all. The store is then closed
    // at the end of this block, before the next start.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM providers"), 0);
  }
  auto db = open_store(dir);
  ASSERT_TRUE(db);
  auto c = raw(dir);
  std::vector<std::string> ids;
  SQLite::Statement q(c, "SELECT id FROM providers ORDER BY rowid");
  while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
  std::vector<std::string> want;
  for (const auto& p : seeded_providers()) want.emplace_back(p.id);
  // Migrations add rows of their own after the seeds; the seeded ones come first, in order.
  ASSERT_GE(ids.size(), want.size());
  // The size check before this keeps begin() + want.size() within ids.
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + want.size()), want);
}

TEST(DatabaseInit, ApplyMigrationRecordsOnlyAfterEveryStatement) {
  auto dir = make_temp_dir("db");
  auto db = open_store(dir);
  ASSERT_TRUE(db);
  // The first statement is valid and the second is not, so something has already been done when
  // the failure comes.
  auto st = apply_migration(*db, 40, {"CREATE TABLE t40 (a)", "INSERT INTO nowhere VALUES (1)"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Migration v40 error: no such table: nowhere");
  // SQLite undoes CREATE TABLE along with its transaction. If t40 were left over, the valid
  // attempt below would fail because the table already exists.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name='t40'"), 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM schema_version WHERE version=40"), 0);

  ASSERT_TRUE(apply_migration(*db, 40, {"CREATE TABLE t40 (a)"}).ok());
  // Applied versions are skipped without running anything.
  ASSERT_TRUE(apply_migration(*db, 40, {"THIS IS NOT SQL"}).ok());
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM schema_version WHERE version=40"), 1);
}

TEST(DatabaseInit, ForeignKeysAreEnforced) {
  auto dir = make_temp_dir("db");
  auto db = open_store(dir);
  ASSERT_TRUE(db);
  // SQLite keeps this switch per connection, so it has to be asked through the store itself; a
  // raw() connection would report only its own setting.
  EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
  auto st = db->with_lock([](SQLite::Database& c) {
    // The tool now refers to the provider, which makes the DELETE that follows fail.
    c.exec("UPDATE cli_tools SET active_provider_id='deepseek' WHERE id='codex'");
    c.exec("DELETE FROM providers WHERE id='deepseek'");
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "FOREIGN KEY constraint failed");

  ASSERT_TRUE(
      db->with_lock([](SQLite::Database& c) {
          c.exec("INSERT INTO mcp_server_tools (mcp_server_id, tool_id) VALUES ('git', 'codex')");
          c.exec("INSERT INTO chat_sessions (id, tool_id) VALUES ('s1', 'codex')");
          c.exec(
              "INSERT INTO chat_messages (session_id, role, content) VALUES ('s1', 'user', 'hi')");
          // Here the references cascade: deleting the server removes its tool link, and deleting
          // the session removes its message, as the two zero counts below show.
          c.exec("DELETE FROM mcp_servers WHERE id='git'");
          c.exec("DELETE FROM chat_sessions WHERE id='s1'");
        }).ok());
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM mcp_server_tools"), 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM chat_messages"), 0);
  auto bad = db->with_lock([](SQLite::Database& c) {
    c.exec("INSERT INTO mcp_server_tools (mcp_server_id, tool_id) VALUES ('nope', 'codex')");
  });
  EXPECT_EQ(bad.error(), "FOREIGN KEY constraint failed");
}

TEST(DatabaseInit, TimeDefaultsHaveTheirTwoForms) {
  auto db = open_store(make_temp_dir("db"));
  ASSERT_TRUE(db);
  auto r = db->with_lock([](SQLite::Database& c) {
    // The tool 't' has no row in cli_tools, yet this is accepted with foreign keys on: a session's
    // tool_id is not checked against the tools. The title and times are left to the column
    // defaults.
    c.exec("INSERT INTO chat_sessions (id, tool_id) VALUES ('s', 't')");
    c.exec("INSERT INTO chat_messages (session_id, role, content) VALUES ('s', 'user', 'x')");
    // The chat tables default to integer times, the catalogue tables to text such as 2000-01-01
    // 00:00:00. GLOB yields 1 when the text has that shape, hence the final "1" in the expected
    // string.
    SQLite::Statement q(c,
                        "SELECT typeof(m.timestamp), typeof(s.created_at), s.title, "
                        "(SELECT created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] "
                        "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' FROM providers LIMIT 1) "
                        "FROM chat_messages m JOIN chat_sessions s ON s.id = m.session_id");
    q.executeStep();
    return q.getColumn(0).getString() + "|" + q.getColumn(1).getString() + "|" +
           q.getColumn(2).getString() + "|" + q.getColumn(3).getString();
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "integer|integer|新对话|1");
}

TEST(DatabaseFiles, FolderAndFilesArePrivate) {
  auto dir = make_temp_dir("db") / "app";
  auto db = open_store(dir);
  ASSERT_TRUE(db);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "tarnwick.db"), 0600u);
  // The rollback journal only exists while a write transaction is open.
  auto journal = db->with_lock([&](SQLite::Database& c) {
    // The transaction is never committed, so its destructor rolls the insert back. BEGIN fails
    // inside another transaction, so this also relies on with_lock not opening one.
    SQLite::Transaction tx(c);
    // The write has to come before the mode is read: BEGIN alone does not create the journal file.
    c.exec("INSERT INTO settings (key, value) VALUES ('k', 'v')");
    return mode_of(dir / "tarnwick.db-journal");
  });
  ASSERT_TRUE(journal.ok()) << journal.error();
  EXPECT_EQ(*journal, 0600u);
}

TEST(DatabaseFiles, ExistingWideFolderAndFileAreNarrowed) {
  auto dir = make_temp_dir("db");
  { ASSERT_TRUE(open_store(dir)); }
  // These modes let others read but not write, which is why the start narrows them. Modes that let
  // others write are refused instead, as the test of foreign stores shows.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "tarnwick.db").c_str(), 0644), 0);
  { ASSERT_TRUE(open_store(dir)); }
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "tarnwick.db"), 0600u);
}

// Runs `script` (sh, with the paths as $1, $2) as the account nobody, as
// another user of the machine would: false where that cannot be done here.
bool as_another_account(const std::string& script, const std::vector<std::string>& paths) {
  // Only root can switch to another uid here, so an ordinary user gets false without starting a
  // process.
  if (::geteuid() != 0) return false;
  ProcessSpec spec;
  spec.argv = {"setpriv",
               "--reuid=65534",
               "--regid=65534",
               "--clear-groups",
               "sh",
               "-c",
               "umask 0; " + script,
               "sh"};
  // sh -c takes the word after the script as $0, so the final "sh" fills that place and the first
  // path becomes $1.
  spec.argv.insert(spec.argv.end(), paths.begin(), paths.end());
  auto r = run_process(spec, std::chrono::seconds(30));
  // A process that could not be run and a script that ended with an error both give false.
  return r && r->success();
}

uid_t owner_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_uid;
}

TEST(DatabaseFiles, AStoreThatIsNotTheUsersOwnIsRefusedUntouched) {
  // The configuration folder others can write, as the data folder's parent.
  const auto shared = make_temp_dir("db") / "config";
  std::filesystem::create_directory(shared);
  // Set separately because the umask trims the mode a new folder gets. Without write permission
  // for others, the other account could not create its folder here.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  // Other accounts may pass through the folders above it, as through a home.
  for (auto up = shared.parent_path(); up.has_relative_path(); up = up.parent_path()) {
    // Adds search permission for group and others and keeps the remaining bits: 0700 becomes 0711.
    ASSERT_EQ(::chmod(up.c_str(), mode_of(up) | 0011), 0);
    // The break follows the chmod, so the parent of the sandbox root is still changed and is the
    // last one.
    if (up == test::sandbox_root().parent_path()) break;
  }
  const auto dir = shared / "com.tarnwick.cn.app";
  const auto file = dir / "tarnwick.db";
  const std::string me = std::to_string(::geteuid());
  const std::string theirs = " belongs to another account (uid 65534), not to this user (uid " +
                             me + "): move it away and start again";
  struct Case {
    const char* what;
    std::string nobody_makes;    // run as nobody first; empty: nothing
    mode_t dir_mode, file_mode;  // set afterwards by the user; 0: left alone
    std::string refusal;
  };
  const Case cases[] = {
      {"another account's open folder", "mkdir -m 0777 \"$1\"", 0, 0,
       "Failed to open app data dir: " + dir.string() + theirs},
      {"another account's closed folder", "mkdir -m 0700 \"$1\"", 0, 0,
       "Failed to open app data dir: " + dir.string() + theirs},
      {"another account's store in the user's folder", "touch \"$2\" && chmod 0666 \"$2\"", 0700, 0,
       "Failed to open database: " + file.string() + theirs},
      {"the user's folder open to all", "", 0777, 0,
       "Failed to open app data dir: " + dir.string() +
           " can be written by other accounts (mode 0777): move it away, or check what it holds "
           "and make it private (chmod 700), and start again"},
      {"the user's store writable by the group", "", 0700, 0620,
       "Failed to open database: " + file.string() +
           " can be written by other accounts (mode 0620): move it away, or check what it holds "
           "and make it private (chmod 600), and start again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    // A script that mentions $1 makes the folder itself, so it must not exist yet. In the other
    // cases, the empty script included, the user makes it.
    if (c.nobody_makes.find("$1") == std::string::npos) {
      // The user's own folder (and file), opened to others the way the case says.
      ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
      // Open to all for now, so that the other account can create the store file inside it.
      ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
      if (c.file_mode) {
        // One byte gives the file a known size, so the later size comparison would notice a
        // database header being written.
        std::ofstream(file).put('\0');
        ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
      }
    }
    // The first case already needs the other account, so where that is not available the whole
    // test is skipped at once, including the cases that use only the user's own files.
    if (!c.nobody_makes.empty() && !as_another_account(c.nobody_makes, {dir, file}))
      GTEST_SKIP() << "no other account can be used here (setpriv as root): " << c.what;
    // Comes after the script on purpose: a folder already at 0700 would have kept the other
    // account from creating its file.
    if (c.dir_mode) {
      ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
    }

    const bool had_file = std::filesystem::exists(file);
    const auto before = had_file ? std::filesystem::file_size(file) : 0;
    auto r = Database::init(dir);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.refusal);
    // Nothing was made, opened for writing or narrowed: the account that made
    // it still sees it as it left it.
    EXPECT_EQ(std::filesystem::exists(file), had_file);
    if (had_file) {
      EXPECT_EQ(std::filesystem::file_size(file), before);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "tarnwick.db-journal"));
    if (c.nobody_makes.find("$1") != std::string::npos) {
      EXPECT_EQ(owner_of(dir), 65534u);
      // The expected mode is taken from the script's text: 0777 for the open folder, otherwise
      // 0700.
      EXPECT_EQ(mode_of(dir), c.nobody_makes.find("0777") != std::string::npos ? 0777u : 0700u);
    }
  }
}

TEST(DatabaseFiles, OpeningFailuresAndTheTraceLine) {
  auto log = per_user_temp_dir() / "tarnwick_debug.log";
  // The log is shared by starts in other tests, and the comparison at the end expects exact
  // content, so it has to begin empty.
  std::filesystem::remove(log);

  auto blocked = make_temp_dir("db");
  // A folder in the file's place lets the data folder step succeed and makes only the opening of
  // the database fail.
  std::filesystem::create_directory(blocked / "tarnwick.db");
  auto r = Database::init(blocked);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to open database: unable to open database file");

  auto file = make_temp_dir("db") / "plain";
  std::ofstream(file) << "x";
  // The parent is a regular file, so the folder cannot be created. This start fails before it
  // writes a trace line, which is why its path is absent from the log below.
  auto r2 = Database::init(file / "app");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "Failed to create app data dir: Not a directory (os error 20)");

  auto garbage = make_temp_dir("db");
  // SQLite does not read the header when it opens a file, so the open succeeds and the first
  // migration is the step that reports the damage.
  std::ofstream(garbage / "tarnwick.db") << std::string(4096, 'g');
  auto r3 = Database::init(garbage);
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().rfind("Migration v1 error: file is not a database", 0), 0u) << r3.error();

  // One line per start that got past the folder, the failed open included.
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "[Database::init] db_path=" + (blocked / "tarnwick.db").string() + "\n" +
                     "[Database::init] db_path=" + (garbage / "tarnwick.db").string() + "\n");
}

TEST(DatabaseLock, SqlErrorsDoNotPoisonButEscapingExceptionsDo) {
  auto db = open_store(make_temp_dir("db"));
  ASSERT_TRUE(db);
  auto sql = db->with_lock([](SQLite::Database& c) { c.exec("SELECT * FROM missing"); });
  EXPECT_EQ(sql.error(), "no such table: missing");
  // A successful write right after the SQL error shows that the store is still usable.
  ASSERT_TRUE(set_setting(*db, "k", "v").ok());

  // When the callback returns a Result itself, its error comes out directly and is not wrapped in
  // a second Result.
  auto own = db->with_lock([](SQLite::Database&) -> Result<int> { return Err("own text"); });
  EXPECT_EQ(own.error(), "own text");
  EXPECT_FALSE(db->poisoned());

  // An exception that is not an SQLite one is still turned into an error with its text, but it
  // also poisons the store.
  auto boom = db->with_lock([](SQLite::Database& c) -> int {
    // The insert before the throw stands for work left half done, the state in which later calls
    // can no longer rely on the data.
    c.exec("INSERT INTO settings (key, value) VALUES ('half', 'done')");
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(boom.error(), "boom");
  EXPECT_TRUE(db->poisoned());
  EXPECT_EQ(get_setting(*db, "k").error(), kPoisonedText);
  EXPECT_EQ(set_setting(*db, "k", "w").error(), kPoisonedText);
  // The poisoned text comes back without the "Migration v99" prefix, since the refusal happens
  // before the migration starts.
  EXPECT_EQ(apply_migration(*db, 99, {"CREATE TABLE t99 (a)"}).error(), kPoisonedText);
}

TEST(DatabaseLock, NestedUseIsRefusedInsteadOfDeadlocking) {
  auto db = open_store(make_temp_dir("db"));
  ASSERT_TRUE(db);
  // The inner call wants the lock this thread already holds. It gets an error at once, and the
  // outer call succeeds and returns that text as its value.
  auto outer = db->with_lock([&](SQLite::Database&) { return get_setting(*db, "k").error(); });
  ASSERT_TRUE(outer.ok());
  EXPECT_EQ(*outer, kReentrantText);
  EXPECT_FALSE(db->poisoned());
}

TEST(DatabaseLock, SerialisesThreads) {
  auto db = open_store(make_temp_dir("db"));
  ASSERT_TRUE(db);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string key = std::to_string(t) + "/" + std::to_string(i);
        EXPECT_TRUE(set_setting(*db, key, key).ok());
        auto v = get_setting(*db, key);
        // A key that is missing reads as "" and so fails the comparison, just like a wrong value.
        EXPECT_TRUE(v.ok() && v->value_or("") == key);
      }
    });
  }
  // Joining comes before the count and before the store is destroyed, since the threads use it by
  // reference.
  for (auto& th : threads) th.join();
  // 8 threads times 20 keys, none shared because each key starts with its thread's number, such as
  // 3/7.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM settings"), 160);
}

}  // namespace
}  // namespace tarnwick
