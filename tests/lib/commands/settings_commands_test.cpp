// set_setting from the page: the keys that redirect a secret or choose the code
// that runs wait for the user's native yes; a no writes nothing.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/settings.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

using test::Answer;

// Checks set_setting as registered by register_store_commands: a guarded key is written only after
// the user's yes, other keys at once. The tests script the reply, send the command, then compare
// the answer with the value in the store and with the dialogs the app recorded. The store is
// shared by the dispatcher, the app and the direct reads, so they all see the same rows.
class GuardedSettings : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    db = test::open_store(test::make_temp_dir("guard"));
    ASSERT_TRUE(db);
    register_store_commands(table);
    ctx.db = db.get();
    app->set_database(db.get());
  }

  Answer set(const std::string& key, const std::string& value) {
    return call("set_setting", {{"key", key}, {"value", value}});
  }

  // An unset key gives nullopt, which differs from a stored empty string.
  std::optional<std::string> stored(const std::string& key) { return *get_setting(*db, key); }

  // Collects every confirmation since the test began, in order, leaving out the app's other
  // operations.
  std::vector<std::string> questions() {
    std::vector<std::string> out;
    for (const auto& op : app->operations())
      if (op.starts_with("confirm ")) out.push_back(op);
    return out;
  }
};

TEST_F(GuardedSettings, RefusalWritesNothingAndYesWrites) {
  // The page pointing the feedback account's host, the update key or the
  // upload server elsewhere.
  for (const std::string key :
       {"web_base_url", "skills_search_base_url", "code_search_base_url", "update_public_key",
        "update_download_dir", "skills_upload_host", "skills_upload_host_key",
        "skills_upload_password", "feedback_user", "feedback_password"}) {
    // Seeding goes past the command, so it opens no dialog.
    ASSERT_TRUE(set_setting(*db, key, "before").ok());
    app->set_confirmation_answer(false);
    auto no = set(key, "https://attacker.example");
    EXPECT_FALSE(no.ok) << key;
    // Compares the raw reply, which is JSON, hence the quotes inside the literal.
    EXPECT_EQ(no.text, R"("用户取消了设置修改")") << key;
    EXPECT_EQ(stored(key), "before") << key;

    app->set_confirmation_answer(true);
    auto yes = set(key, "after");
    EXPECT_TRUE(yes.ok) << key << " " << yes.text;
    EXPECT_EQ(stored(key), "after") << key;
  }
  // Two calls for each of ten keys, and a refused one counts too.
  EXPECT_EQ(questions().size(), 20u);
}

TEST_F(GuardedSettings, QuestionNamesKeyAndValuesAndHidesSecrets) {
  app->set_confirmation_answer(false);
  (void)set("web_base_url", "https://attacker.example");
  ASSERT_EQ(questions().size(), 1u);
  EXPECT_NE(questions()[0].find("web_base_url"), std::string::npos);
  // A key with no stored value gets a placeholder on the old-value line.
  EXPECT_NE(questions()[0].find("原值: （未设置）"), std::string::npos) << questions()[0];
  EXPECT_NE(questions()[0].find("新值: https://attacker.example"), std::string::npos);

  ASSERT_TRUE(set_setting(*db, "feedback_password", "old-secret").ok());
  (void)set("feedback_password", "new-secret");
  ASSERT_EQ(questions().size(), 2u);
  EXPECT_NE(questions()[1].find("原值: ••••\n新值: ••••"), std::string::npos) << questions()[1];
  // Would find either value if it leaked, since both contain this word and the key name does not.
  EXPECT_EQ(questions()[1].find("secret"), std::string::npos) << questions()[1];
}

TEST_F(GuardedSettings, OtherKeysAreWrittenWithoutAQuestion) {
  app->set_confirmation_answer(false);
  // web_base_url_note only begins like a guarded key and must not be treated as one.
  for (const std::string key : {"npx_cli_path", "theme", "web_base_url_note"}) {
    auto r = set(key, "v");
    EXPECT_TRUE(r.ok) << key << " " << r.text;
    EXPECT_EQ(stored(key), "v");
  }
  EXPECT_TRUE(questions().empty());
}

}  // namespace
}  // namespace tarnwick
