/*
 * Runs the provider and model functions against a store that each test opens for itself, then
 * checks the outcome through the getters or raw SQL. Raw SQL also prepares starting states, such
 * as a null icon or a back-dated timestamp. Failures come back as error text in the result, except
 * from get_provider_default_model, which has just an optional and answers none. Tests that compare
 * log lines build a LogTail after opening the store and before the call under test, since it
 * counts from its own construction.
 */
#include "db/providers.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/temp_dir.h"
#include "db_fixture.h"

namespace tarnwick {
namespace {

using test::count;
using test::exec;
using test::make_temp_dir;
using test::one_text;
using test::open_store;
using test::stored_provider_count;
using test::tool_count;

// The lines the debug log gained since construction.
class LogTail {
 public:
  // text() is static, so it can run here before the object is complete. The length it finds marks
  // where older output ends.
  LogTail() : start_(text().size()) {}
  std::string added() const {
    std::string all = text();
    // A log shorter than the mark was cut or replaced in the meantime, so the mark means nothing
    // and the whole text counts as new. The size check also keeps substr from throwing on a start
    // past the end.
    return all.size() >= start_ ? all.substr(start_) : all;
  }

 private:
  static std::string text() {
    // If the log does not exist yet, the stream stays closed and the text is empty. The mark is
    // then 0 and the first line written counts as added.
    std::ifstream in(per_user_temp_dir() / "tarnwick_debug.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t start_;
};

TEST(Providers, ListBySortOrderAndReadOneByExactId) {
  auto db = open_store(make_temp_dir("prov"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(add_provider(*db, "mine", "Mine", "https://m.example/v1", "x", "custom").ok());
  auto all = get_providers(*db);
  ASSERT_TRUE(all.ok()) << all.error();
  // stored_provider_count() takes no store, so it cannot include the row just added; hence the +
  // 1.
  ASSERT_EQ(static_cast<int64_t>(all->size()), stored_provider_count() + 1);
  // Only neighbours are compared, and equal values pass, because several rows may share a
  // sort_order.
  for (size_t i = 1; i < all->size(); ++i) {
    EXPECT_LE((*all)[i - 1].sort_order, (*all)[i].sort_order) << i;
  }
  // A new provider has sort_order 0 and so lists among the first rows.
  bool mine_first_block = false;
  // Relies on the ascending order checked above: the first nonzero value ends the block. Had
  // "mine" been appended with the highest sort_order, the loop would stop before reaching it and
  // the flag would stay false.
  for (const auto& p : *all) {
    if (p.sort_order != 0) break;
    if (p.id == "mine") mine_first_block = true;
  }
  EXPECT_TRUE(mine_first_block);

  auto one = get_provider(*db, "deepseek");
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ((*one)->name, "DeepSeek");
  EXPECT_EQ((*one)->sort_order, 1);
  EXPECT_TRUE((*one)->enabled);
  // No key is null here, which the store keeps apart from a key saved as empty text.
  EXPECT_FALSE((*one)->api_key.has_value());

  // "DeepSeek" is the name of the row just read and differs from its id only in case, so it shows
  // that the lookup neither folds case nor searches names. A miss is a successful result holding
  // no provider, not an error.
  for (const char* id : {"DeepSeek", "nope", ""}) {
    auto none = get_provider(*db, id);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value()) << id;
  }
}

TEST(Providers, UnreadableRowFailsTheListingAndItsOwnRead) {
  auto db = open_store(make_temp_dir("prov"));
  ASSERT_TRUE(db);
  exec(*db, "UPDATE providers SET icon = NULL WHERE id = 'kimi'");
  // The index is the column's zero-based place in the query, so inserting a column before icon
  // changes this text.
  const std::string err = "Invalid column type Null at index: 5, name: icon";
  EXPECT_EQ(get_providers(*db).error(), err);
  EXPECT_EQ(get_provider(*db, "kimi").error(), err);
  // Reading one id touches just that row, so the damaged row blocks the whole listing but not its
  // neighbours.
  EXPECT_TRUE(get_provider(*db, "zhipu").ok());
}

TEST(Providers, AddReplacesTheWholeRowAndReferencesStay) {
  auto db = open_store(make_temp_dir("prov"));
  ASSERT_TRUE(db);
  // Gives the old row a key, prices, a disabled flag and an old date, each different from what a
  // new row gets. A value that survived the replacement would therefore show up below.
  ASSERT_TRUE(set_provider_api_key(*db, "deepseek", "sk-old").ok());
  ASSERT_TRUE(set_provider_pricing(*db, "deepseek", 1.0, 2.0).ok());
  exec(*db,
       "UPDATE providers SET enabled = 0, created_at = '2000-01-01 00:00:00' WHERE id = "
       "'deepseek'");
  // Two kinds of reference point at the row: a tool's active provider and a model mapping.
  // Replacing the row must neither fail on them nor remove them.
  exec(*db, "UPDATE cli_tools SET active_provider_id = 'deepseek' WHERE id = 'codex'");
  exec(*db,
       "INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping, active) VALUES "
       "('codex', 'deepseek', '{\"default\":\"x\"}', 1)");

  ASSERT_TRUE(add_provider(*db, "deepseek", "DS2", "https://ds2.example/v1", "i", "overseas").ok());
  auto p = get_provider(*db, "deepseek");
  ASSERT_TRUE(p.ok() && p->has_value());
  EXPECT_EQ((*p)->name, "DS2");
  EXPECT_EQ((*p)->base_url, "https://ds2.example/v1");
  EXPECT_EQ((*p)->category, "overseas");
  // add_provider takes no key, signup address or prices, so these fall back to null instead of
  // keeping the old values. Callers who want to keep them must use the individual setters.
  EXPECT_FALSE((*p)->api_key.has_value());
  EXPECT_FALSE((*p)->api_key_signup_url.has_value());
  EXPECT_FALSE((*p)->input_price.has_value());
  EXPECT_FALSE((*p)->output_price.has_value());
  EXPECT_EQ((*p)->sort_order, 0);
  EXPECT_TRUE((*p)->enabled);
  // Even the creation time starts anew, since the row counts as newly added.
  EXPECT_NE((*p)->created_at, "2000-01-01 00:00:00");

  EXPECT_EQ(one_text(*db, "SELECT active_provider_id FROM cli_tools WHERE id = 'codex'"),
            "deepseek");
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM tool_provider_configs WHERE provider_id = 'deepseek'"),
            1);
  // SQLite keeps this switch per connection. It must read 1 after the replacement, or later
  // deletes on the same connection would no longer be stopped by references.
  EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
}

TEST(Providers, DeleteTakesTheModelsWithItOrNothingAtAll) {
  auto db = open_store(make_temp_dir("prov"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(set_provider_model(*db, "kimi", "k1").ok());  // a row for every tool
  ASSERT_TRUE(set_provider_model(*db, "zhipu", "z1").ok());
  // This makes zhipu a provider in use, while kimi has model rows but no tool that has it active.
  exec(*db, "UPDATE cli_tools SET active_provider_id = 'zhipu' WHERE id = 'codex'");

  ASSERT_TRUE(delete_provider(*db, "kimi").ok());
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM providers WHERE id = 'kimi'"), 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM tool_provider_configs WHERE provider_id = 'kimi'"), 0);

  // A provider in use stays, and so do its models.
  EXPECT_EQ(delete_provider(*db, "zhipu").error(), "FOREIGN KEY constraint failed");
  // The refusal must undo the whole operation. If the model rows were removed and that step stayed
  // committed, the provider would survive with its tool_count() rows gone.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM providers WHERE id = 'zhipu'"), 1);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM tool_provider_configs WHERE provider_id = 'zhipu'"),
            tool_count());

  // Deleting an unknown id matches no row and still succeeds. The count below is therefore down by
  // kimi alone.
  EXPECT_TRUE(delete_provider(*db, "never-there").ok());
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM providers"), stored_provider_count() - 1);
}

TEST(Providers, KeyAndPricesAreStoredAsGiven) {
  auto db = open_store(make_temp_dir("prov"));
  ASSERT_TRUE(db);
  // Back-dating every row lets the test see a refreshed updated_at at once, without waiting for
  // the clock to advance.
  exec(*db, "UPDATE providers SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(set_provider_api_key(*db, "openai", "").ok());
  ASSERT_TRUE(set_provider_pricing(*db, "groq", 0.5, 2.0).ok());
  auto openai = get_provider(*db, "openai");
  ASSERT_TRUE(openai.ok() && openai->has_value());
  EXPECT_EQ((*openai)->api_key, std::optional<std::string>(""));  // empty, not null
  EXPECT_NE((*openai)->updated_at, "2000-01-01 00:00:00");
  auto groq = get_provider(*db, "groq");
  ASSERT_TRUE(groq.ok() && groq->has_value());
  EXPECT_EQ((*groq)->input_price, std::optional<double>(0.5));
  EXPECT_EQ((*groq)->output_price, std::optional<double>(2.0));

  // Passing no value clears a stored price; it does not mean "leave unchanged".
  ASSERT_TRUE(set_provider_pricing(*db, "groq", std::nullopt, std::nullopt).ok());
  groq = get_provider(*db, "groq");
  EXPECT_FALSE((*groq)->input_price.has_value());
  EXPECT_FALSE((*groq)->output_price.has_value());

  // An update of an unknown id matches zero rows, which is success, and no row is created for it.
  EXPECT_TRUE(set_provider_api_key(*db, "ghost", "k").ok());
  EXPECT_TRUE(set_provider_pricing(*db, "ghost", 1.0, 1.0).ok());
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM providers WHERE id = 'ghost'"), 0);
}

// A changed address must not move the provider: its place decides which one the
// gateway starts with, and its key and prices are the user's.
TEST(Providers, AnEditedAddressChangesTheAddressAlone) {
  auto db = open_store(make_temp_dir("prov"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(set_provider_api_key(*db, "kimi", "sk-kimi").ok());
  ASSERT_TRUE(set_provider_pricing(*db, "kimi", 1.5, 3.0).ok());
  ASSERT_TRUE(set_provider_model(*db, "kimi", "kimi-k2").ok());
  // A disabled flag and old dates differ from the values add_provider gives a row, so an address
  // change done by replacing the row would be noticed.
  exec(*db,
       "UPDATE providers SET enabled = 0, created_at = '2000-01-01 00:00:00', updated_at = "
       "'2000-01-01 00:00:00' WHERE id = 'kimi'");
  auto before = get_providers(*db);
  ASSERT_TRUE(before.ok()) << before.error();

  ASSERT_TRUE(set_provider_base_url(*db, "kimi", "http://127.0.0.1:9/v2").ok());
  auto after = get_providers(*db);
  ASSERT_TRUE(after.ok()) << after.error();
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(after->size(), before->size());
  // Comparing by position as well as content catches a provider that moved. For kimi the two
  // fields allowed to change are copied into the expected record, so the JSON comparison still
  // covers all its other fields.
  for (size_t i = 0; i < after->size(); ++i) {
    Provider want = (*before)[i];
    const Provider& got = (*after)[i];
    if (want.id == "kimi") {
      EXPECT_EQ(got.base_url, "http://127.0.0.1:9/v2");
      EXPECT_NE(got.updated_at, "2000-01-01 00:00:00");
      want.base_url = got.base_url;
      want.updated_at = got.updated_at;
    }
    EXPECT_EQ(to_json(got), to_json(want)) << i;
  }
  // The model lives in another table, so the listings compared above cannot show its loss.
  EXPECT_EQ(get_provider_default_model(*db, "kimi"), std::optional<std::string>("kimi-k2"));

  EXPECT_TRUE(set_provider_base_url(*db, "ghost", "https://g.example").ok());
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM providers WHERE id = 'ghost'"), 0);
}

TEST(ProviderModel, FillsEveryToolOnceThenUpdatesExistingRows) {
  auto db = open_store(make_temp_dir("prov"));
  ASSERT_TRUE(db);
  LogTail log;
  ASSERT_TRUE(set_provider_model(*db, "deepseek", "m1").ok());
  // New rows start inactive: setting a model does not switch any tool to this provider.
  EXPECT_EQ(count(*db,
                  "SELECT COUNT(*) FROM tool_provider_configs WHERE provider_id = 'deepseek' AND "
                  "model_mapping = '{\"default\":\"m1\"}' AND active = 0"),
            tool_count());
  // The log shows the order of work. The update runs first and reports 0 changed rows, and that
  // zero leads to the insert, which adds one row per tool.
  EXPECT_EQ(log.added(),
            "[set_provider_model] provider_id=deepseek, model_name=m1\n"
            "[set_provider_model] model_mapping={\"default\":\"m1\"}\n"
            "[set_provider_model] result=Ok(0)\n"
            "[set_provider_model] insert_result=Ok(" +
                std::to_string(tool_count()) + ")\n");

  ASSERT_TRUE(set_provider_model(*db, "deepseek", "m2").ok());
  // This counts rows for all providers, so a second insert for deepseek would double the number.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM tool_provider_configs"), tool_count());
  EXPECT_EQ(get_provider_default_model(*db, "deepseek"), std::optional<std::string>("m2"));

  // With one pair present only that pair changes; the other tools get no row.
  exec(*db,
       "INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping, active) VALUES "
       "('codex', 'zhipu', '{\"default\":\"glm-4\"}', 1)");
  // The quotes, the backslash and the non-ASCII text must be escaped on the way into the JSON
  // mapping and come back unchanged. Pasting the name in unescaped would yield invalid JSON, which
  // reads as no model.
  ASSERT_TRUE(set_provider_model(*db, "zhipu", "say \"hi\" \\ 模型").ok());
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM tool_provider_configs WHERE provider_id = 'zhipu'"),
            1);
  // The existing row had active 1, and the update rewrites the mapping without resetting it.
  EXPECT_EQ(one_text(*db, "SELECT active FROM tool_provider_configs WHERE provider_id = 'zhipu'"),
            "1");
  EXPECT_EQ(get_provider_default_model(*db, "zhipu"),
            std::optional<std::string>("say \"hi\" \\ 模型"));
}

TEST(ProviderModel, UnknownProviderIsAnErrorAndNoToolsIsNot) {
  auto db = open_store(make_temp_dir("prov"));
  ASSERT_TRUE(db);
  LogTail log;
  // The update matches nothing for an unknown provider, so the insert is tried and its rows
  // violate the foreign key.
  EXPECT_EQ(set_provider_model(*db, "ghost", "m").error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM tool_provider_configs"), 0);
  EXPECT_NE(
      log.added().find("[set_provider_model] insert_result=Err(FOREIGN KEY constraint failed)"),
      std::string::npos);

  // With no tools the insert has no rows to add, so nothing violates the key and the same unknown
  // provider now succeeds.
  exec(*db, "DELETE FROM cli_tools");
  EXPECT_TRUE(set_provider_model(*db, "ghost", "m").ok());

  exec(*db, "DROP TABLE tool_provider_configs");
  EXPECT_EQ(set_provider_model(*db, "deepseek", "m").error(),
            "no such table: tool_provider_configs");
}

TEST(ProviderModel, DefaultModelReadsOnlyATextDefault) {
  auto db = open_store(make_temp_dir("prov"));
  ASSERT_TRUE(db);
  struct Case {
    const char* mapping;  // nullptr: the column is NULL
    std::optional<std::string> model;
  };
  // Only an object whose "default" is a string yields a model. The number 5 is not converted to
  // "5", and an array that merely contains the word does not count. Malformed text and NULL give
  // none rather than a failure.
  const std::vector<Case> cases = {
      {"{\"default\":\"glm-4\",\"x\":1}", "glm-4"},
      {"{}", std::nullopt},
      {"{\"default\":5}", std::nullopt},
      {"[\"default\"]", std::nullopt},
      {"not json", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Leaves the row inserted below as the only one, so an earlier case cannot supply the answer
    // or collide with the insert.
    exec(*db, "DELETE FROM tool_provider_configs");
    auto st = db->with_lock([&](SQLite::Database& conn) {
      SQLite::Statement q(conn,
                          "INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping) "
                          "VALUES ('codex', 'zhipu', ?1)");
      if (c.mapping) {
        // The temporary string is gone after this statement; bind copies the text, so it is still
        // valid when exec runs.
        q.bind(1, std::string(c.mapping));
      } else {
        // Binding without a value sets the parameter to NULL.
        q.bind(1);
      }
      q.exec();
    });
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(get_provider_default_model(*db, "zhipu"), c.model)
        << (c.mapping ? c.mapping : "NULL");
  }
  EXPECT_EQ(get_provider_default_model(*db, "no-rows"), std::nullopt);
}

TEST(Providers, PoisonedStoreFailsEveryOperationButTheDefaultModelReadsNone) {
  auto db = open_store(make_temp_dir("prov"));
  ASSERT_TRUE(db);
  // Stores a model first, so that the none at the end comes from the poisoned store and not from a
  // missing row.
  ASSERT_TRUE(set_provider_model(*db, "zhipu", "glm").ok());
  (void)db->with_lock([](SQLite::Database&) { throw std::runtime_error("boom"); });
  // The exception thrown inside with_lock does not reach the test. It leaves the store poisoned,
  // and the calls below, reads and writes alike, are refused with the same text.
  ASSERT_TRUE(db->poisoned());
  EXPECT_EQ(get_providers(*db).error(), kPoisonedText);
  EXPECT_EQ(get_provider(*db, "zhipu").error(), kPoisonedText);
  EXPECT_EQ(add_provider(*db, "a", "b", "c", "d", "e").error(), kPoisonedText);
  EXPECT_EQ(delete_provider(*db, "zhipu").error(), kPoisonedText);
  EXPECT_EQ(set_provider_api_key(*db, "zhipu", "k").error(), kPoisonedText);
  EXPECT_EQ(set_provider_pricing(*db, "zhipu", 1.0, 1.0).error(), kPoisonedText);
  EXPECT_EQ(set_provider_base_url(*db, "zhipu", "https://z.example").error(), kPoisonedText);
  EXPECT_EQ(set_provider_model(*db, "zhipu", "m").error(), kPoisonedText);
  EXPECT_EQ(get_provider_default_model(*db, "zhipu"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
