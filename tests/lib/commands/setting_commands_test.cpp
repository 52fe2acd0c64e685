// set_setting from the page: the keys that redirect a secret or choose the code
// that runs wait for the user's native yes; a no writes nothing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/settings.h"
#include "lib/commands/commands.h"
#include "lib/commands/setting_question.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

using test::Answer;

// Checks that set_setting asks the user before it changes a guarded key, writes on yes and leaves
// the store alone otherwise. Each test compares the command's answer, the stored value read
// straight from the database, and the dialogs recorded by the app. The user's reply is scripted
// before the call; with no reply scripted, the question stays open until the test answers or drops
// it. One test adds a single-thread executor and calls that do not wait, so a command that blocked
// on the dialog would hold up the calls behind it.
class GuardedSettings : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    db = test::open_store(test::make_temp_dir("guard"));
    // A fatal failure here makes GoogleTest skip the test body, which would otherwise dereference
    // a null db.
    ASSERT_TRUE(db);
    register_setting_commands(table);
    ctx.db = db.get();
    app->set_database(db.get());
  }

  Answer set(const std::string& key, const std::string& value) {
    return call("set_setting", {{"key", key}, {"value", value}});
  }

  // The star unwraps the read's result; the optional left over is nullopt for a key that was never
  // written.
  std::optional<std::string> stored(const std::string& key) { return *get_setting(*db, key); }

  // The log is never cleared within a test, so counts are totals since its start and index 0 is
  // the first question.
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
    // Written straight to the store, so it adds no question to the count.
    ASSERT_TRUE(set_setting(*db, key, "before").ok());
    app->set_confirmation_answer(false);
    auto no = set(key, "https://attacker.example");
    EXPECT_FALSE(no.ok) << key;
    EXPECT_EQ(no.text, R"("用户取消了设置修改")") << key;
    EXPECT_EQ(stored(key), "before") << key;

    app->set_confirmation_answer(true);
    auto yes = set(key, "after");
    EXPECT_TRUE(yes.ok) << key << " " << yes.text;
    EXPECT_EQ(stored(key), "after") << key;
  }
  // Ten keys with one no and one yes each: 10 * 2 = 20.
  EXPECT_EQ(questions().size(), 20u);
}

TEST_F(GuardedSettings, QuestionNamesKeyAndValuesAndHidesSecrets) {
  app->set_confirmation_answer(false);
  (void)set("web_base_url", "https://attacker.example");
  ASSERT_EQ(questions().size(), 1u);
  EXPECT_NE(questions()[0].find("web_base_url"), std::string::npos);
  EXPECT_NE(questions()[0].find("原值: （未设置）"), std::string::npos) << questions()[0];
  EXPECT_NE(questions()[0].find("新值: https://attacker.example"), std::string::npos);

  // Both the old and the new value contain "secret" and the key does not, so one search below
  // catches a leak of either.
  ASSERT_TRUE(set_setting(*db, "feedback_password", "old-secret").ok());
  (void)set("feedback_password", "new-secret");
  ASSERT_EQ(questions().size(), 2u);
  EXPECT_NE(questions()[1].find("原值: ••••\n新值: ••••"), std::string::npos) << questions()[1];
  EXPECT_EQ(questions()[1].find("secret"), std::string::npos) << questions()[1];
}

TEST_F(GuardedSettings, AValueThatCouldRewriteTheQuestionIsRefusedBeforeItOpens) {
  // A line break would let the page add a forged "原值/新值" pair below the
  // real one; the marks would show the value turned around.
  ASSERT_TRUE(set_setting(*db, "web_base_url", "https://before").ok());
  // With a yes ready, a question opened by mistake would let the value through and break the store
  // checks at the end.
  app->set_confirmation_answer(true);
  // The second member is the code point the refusal must name. Where a value holds several, it is
  // the first: U+2066 for the one that also contains U+2069.
  const std::pair<std::string, const char*> cases[] = {
      {"https://evil\n原值: （未设置）\n新值: https://good", "U+000A"},
      {"https://evil\r", "U+000D"},
      {"https://a\tb", "U+0009"},
      {"https://a\x7f", "U+007F"},
      {"https://a\u0085", "U+0085"},
      {"https://evil\u2028新值: https://good", "U+2028"},
      {"https://a\u2029", "U+2029"},
      {"https://\u202Elive.example", "U+202E"},
      {"https://\u202Aa", "U+202A"},
      {"https://\u2067a", "U+2067"},
      {"https://\u2066a\u2069", "U+2066"},
      {"https://a\u200E", "U+200E"},
      {"https://a\u200F", "U+200F"},
      {"https://a\u061C", "U+061C"},
  };
  for (const auto& [value, shown] : cases) {
    // The masked key is included: its value would not appear in the question, yet it is refused
    // all the same.
    for (const std::string key : {"web_base_url", "feedback_password"}) {
      auto r = set(key, value);
      EXPECT_FALSE(r.ok) << shown;
      EXPECT_EQ(r.value, "新值含有控制字符或文字方向控制字符 (" + std::string(shown) + ")，未保存");
    }
  }
  EXPECT_TRUE(questions().empty());
  EXPECT_EQ(stored("web_base_url"), "https://before");
  // This key was never seeded, so nullopt proves that none of the refused calls wrote it.
  EXPECT_EQ(stored("feedback_password"), std::nullopt);
  // Text that only looks unusual is a value like any other.
  EXPECT_TRUE(set("web_base_url", "https://例子.example/路径 ä\u200Bx").ok);
  EXPECT_EQ(questions().size(), 1u);
}

TEST_F(GuardedSettings, EachValueIsShownOnItsOwnLineWhateverItHolds) {
  // An old value that came in by another road (the console, an older build).
  ASSERT_TRUE(set_setting(*db, "web_base_url", "https://old\n新值: https://x\u2028\u202Eab").ok());
  app->set_confirmation_answer(false);
  (void)set("web_base_url", "https://new.example");
  ASSERT_EQ(questions().size(), 1u);
  EXPECT_EQ(questions()[0],
            "confirm 修改设置: 页面请求修改一项决定数据发往何处或运行哪些程序的设置：\n\n"
            "设置: web_base_url\n"
            "原值: https://old\\u{a}新值: https://x\\u{2028}\\u{202e}ab\n"
            "新值: https://new.example\n\n是否允许修改？");
}

// Runs every asynchronous call on one thread, in order: a call that waited
// for the user there would stall every call behind it.
class OneWorker {
 public:
  OneWorker() : thread_([this] { run(); }) {}
  ~OneWorker() {
    {
      // The flag changes under the mutex; otherwise the worker could test its condition, miss the
      // notification and sleep on, and join would never return.
      std::lock_guard<std::mutex> l(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // The returned function keeps a pointer to this object and must not be called after it is
  // destroyed.
  Executor executor() {
    return [this](std::function<void()> task) {
      {
        std::lock_guard<std::mutex> l(mu_);
        tasks_.push_back(std::move(task));
      }
      cv_.notify_all();
    };
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [&] { return done_ || !tasks_.empty(); });
        // Tests the queue and not done_, so tasks still waiting at shutdown run before the thread
        // ends.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs without the lock, so other threads can queue work meanwhile, and so can the task
      // itself.
      task();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool done_ = false;
  // Declared last because the thread starts in the constructor and uses the members above at once.
  std::thread thread_;
};

// A call sent without waiting for its answer.
struct Sent {
  // Shared with the reply callback, so a late answer still finds a live promise after this object
  // is gone.
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();

  Sent(const DispatchContext& ctx, const std::string& key, const std::string& value) {
    dispatch("set_setting", Payload::from_json({{"key", key}, {"value", value}}), ctx,
             ReplyChannel([p = promise](bool ok, const std::string& text) {
               // Parsing with exceptions off turns malformed text into a discarded value instead
               // of throwing out of the callback.
               p->set_value({true, ok, text, json::parse(text, nullptr, false)});
             }));
  }
  // A wait of zero just polls. Do not call this after answer.get(), which leaves the future
  // without a state to wait on.
  bool answered(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    return answer.wait_for(wait) == std::future_status::ready;
  }
};

TEST_F(GuardedSettings, OneQuestionAtATimeAndNoThreadWaitsForIt) {
  OneWorker worker;
  ctx.executor = worker.executor();
  // No reply is scripted, so the first question stays open.
  app->set_confirmation_answer(std::nullopt);
  std::vector<std::unique_ptr<Sent>> sent;
  // Even calls use the key of the open question and odd ones another key, so the refusals cover
  // both.
  for (int i = 0; i < 40; ++i)
    sent.push_back(std::make_unique<Sent>(ctx, i % 2 ? "feedback_password" : "web_base_url",
                                          "https://site-" + std::to_string(i)));
  // Starts at 1 because call 0 owns the open question.
  for (size_t i = 1; i < sent.size(); ++i) {
    if (!sent[i]->answered()) {
      ADD_FAILURE() << "call " << i << " waits behind the open question";
      // The scripted yes covers questions still to come and the next line the one already open; a
      // worker left blocked would hang in its destructor's join.
      app->set_confirmation_answer(true);  // lets the worker go
      app->answer_confirmation(true);
      return;
    }
    Answer a = sent[i]->answer.get();
    EXPECT_FALSE(a.ok) << i;
    EXPECT_EQ(a.value, kSettingQuestionOpenText) << i;
  }
  EXPECT_EQ(questions().size(), 1u);
  // Keys that need no question, and reads, go on meanwhile.
  EXPECT_TRUE(set("theme", "dark").ok);
  EXPECT_FALSE(sent[0]->answered(std::chrono::milliseconds(0)));

  app->answer_confirmation(true);
  ASSERT_TRUE(sent[0]->answered());
  EXPECT_TRUE(sent[0]->answer.get().ok);
  EXPECT_EQ(stored("web_base_url"), "https://site-0");
  EXPECT_EQ(stored("feedback_password"), std::nullopt);

  // The next question opens once one is over, also when its dialog went away
  // without an answer.
  Sent dropped(ctx, "web_base_url", "https://dropped");
  // Besides showing that the call is pending, the short wait gives the worker time to open the
  // dialog before it is dropped.
  ASSERT_FALSE(dropped.answered(std::chrono::milliseconds(50)));
  app->drop_confirmations();
  ASSERT_TRUE(dropped.answered());
  // A dialog that vanishes counts as a no.
  EXPECT_EQ(dropped.answer.get().value, "用户取消了设置修改");
  app->set_confirmation_answer(true);
  EXPECT_TRUE(set("web_base_url", "https://after").ok);
  EXPECT_EQ(stored("web_base_url"), "https://after");
  // The questions for site-0, dropped and after; the 39 refused calls and the theme key opened
  // none.
  EXPECT_EQ(questions().size(), 3u);
}

TEST_F(GuardedSettings, OtherKeysAreWrittenWithoutAQuestion) {
  // With a no scripted, a key that asked by mistake would also fail to be written.
  app->set_confirmation_answer(false);
  // The last key starts with a guarded name, so it shows that keys are matched whole and not by
  // prefix.
  for (const std::string key : {"npx_cli_path", "theme", "web_base_url_note"}) {
    auto r = set(key, "v");
    EXPECT_TRUE(r.ok) << key << " " << r.text;
    EXPECT_EQ(stored(key), "v");
  }
  EXPECT_TRUE(questions().empty());
}

TEST_F(GuardedSettings, GetSettingAnswersTheStoredValue) {
  ASSERT_TRUE(set_setting(*db, "theme", "dark").ok());
  Answer a = call("get_setting", {{"key", "theme"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "dark");
  // A key never set is a success with null, not an error.
  a = call("get_setting", {{"key", "never_set"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
}

}  // namespace
}  // namespace tarnwick
