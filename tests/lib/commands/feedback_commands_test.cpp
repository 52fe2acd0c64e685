// submit_feedback through the real dispatcher: the account comes from the
// store's settings, the comment goes to a loopback stand-in of the web site.
#include <gtest/gtest.h>

#include <optional>

#include "common/base64.h"
#include "common/http.h"
#include "db/database.h"
#include "db/db_fixture.h"
#include "db/settings.h"
#include "lib/commands/commands.h"
#include "maintenance/feedback.h"
#include "support/command_harness.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::Answer;

// Submits feedback through the dispatcher and checks both ends: the request that reaches an
// in-process HTTP server and the JSON text the command answers. SetUp opens a store in a fresh
// folder, hands it to the dispatch context and points web_base_url at that server, so it has to
// run before any setting is written. Each test then stores an account, installs a reply handler
// and calls the command. The account and address are read from the store at call time, which is
// why a test can change them between two calls.
class FeedbackCommand : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    db = test::open_store(test::make_temp_dir("fb"));
    ASSERT_TRUE(db);
    register_feedback_commands(table);
    register_setting_commands(table);
    ctx.db = db.get();
    // The slash is added on purpose: the posting test still expects a target that starts with a
    // single slash, so the command has to drop it when joining the path.
    ASSERT_TRUE(set_setting(*db, "web_base_url", site_.base_url() + "/"));
  }

  // Either argument may be empty, which is how the tests describe a half-configured account. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  void set_account(const std::string& user, const std::string& password) {
    ASSERT_TRUE(set_setting(*db, "feedback_user", user));
    ASSERT_TRUE(set_setting(*db, "feedback_password", password));
  }

  test::HttpStandIn site_;
};

TEST_F(FeedbackCommand, PostsTheCommentWithBasicAuthorization) {
  set_account("site-bot", "abcd efgh ijkl");
  site_.set_handler(
      [](const test::RecordedRequest&) { return test::StandInReply::json(201, R"({"id":77})"); });
  Answer a =
      call("submit_feedback",
           {{"title", "  崩溃 "}, {"content", "点了导出就没反应"}, {"contact", "me@mail.test"}});
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  ASSERT_EQ(site_.request_count(), 1u);
  auto r = site_.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/wp-json/wp/v2/comments");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
  // The password keeps its inner spaces: the encoded text is user, colon, password exactly as
  // stored.
  EXPECT_EQ(r.header("Authorization").value_or(""),
            "Basic " + base64_encode("site-bot:abcd efgh ijkl"));
  json body = json::parse(r.body);
  // Both sides are parsed, so member order does not matter. The title "  崩溃 " is trimmed, put in
  // 【】 and followed by a blank line before the content.
  EXPECT_EQ(body, json::parse(R"({"post":2177,"author_name":"Tarnwick 用户",
      "author_email":"me@mail.test","content":"【崩溃】\n\n点了导出就没反应"})"));
}

TEST_F(FeedbackCommand, WithoutContactOrTitleUsesTheNoReplyAddressAndThePlainText) {
  set_account("u", "p");
  // The two argument sets must give the same request: an absent title or contact counts like null,
  // and a contact of blanks counts like none.
  for (json args : {json{{"content", "只有内容"}},
                    json{{"title", nullptr}, {"content", "只有内容"}, {"contact", "   "}}}) {
    ASSERT_TRUE(call("submit_feedback", args).ok);
  }
  // Without this count the loop below would pass on an empty request list.
  ASSERT_EQ(site_.request_count(), 2u);
  for (const auto& r : site_.requests()) {
    json body = json::parse(r.body);
    EXPECT_EQ(body["author_email"], "noreply@tarnwick.example");
    EXPECT_EQ(body["content"], "只有内容");
  }
}

TEST_F(FeedbackCommand, SendsNothingWithoutAnAccountOrContent) {
  struct Case {
    std::string user, password, content, want;
  };
  const std::string no_account = "\"反馈账号未配置：请先设置 feedback_user 和 feedback_password\"";
  // The first three cases have content and lack part of the account. The last has a full account
  // and content that is only whitespace, so each case has a single reason to fail.
  for (const Case& c :
       {Case{"", "", "内容", no_account}, Case{"u", "", "内容", no_account},
        Case{"", "p", "内容", no_account}, Case{"u", "p", " \n ", "\"请填写反馈内容\""}}) {
    set_account(c.user, c.password);
    Answer a = call("submit_feedback", {{"content", c.content}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.want) << c.user << "/" << c.password;
  }
  // Connections are counted, not requests, so even opening a socket before the checks would fail
  // here.
  EXPECT_EQ(site_.connection_count(), 0u);
}

TEST_F(FeedbackCommand, ReportsTheSitesMessageOrTheStatusText) {
  set_account("u", "p");
  struct Case {
    test::StandInReply reply;
    std::string want;
  };
  // A non-empty "message" in a JSON reply is shown to the user. An HTML body, or a message that is
  // empty, falls back to the standard text of the status, such as Forbidden for 403.
  std::vector<Case> cases = {
      {test::StandInReply::json(409, R"({"code":"comment_duplicate","message":"重复评论"})"),
       "提交失败: 重复评论"},
      {test::StandInReply::text(403, "<html>nope</html>", "text/html"), "提交失败: Forbidden"},
      {test::StandInReply::json(500, R"({"message":""})"), "提交失败: Internal Server Error"},
      // A redirect is not followed: the account would travel with it.
      {test::StandInReply::redirect(302, "http://127.0.0.1:9/elsewhere"), "提交失败: Found"},
  };
  for (const Case& c : cases) {
    site_.set_handler([&](const test::RecordedRequest&) { return c.reply; });
    Answer a = call("submit_feedback", {{"content", "x"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(json::parse(a.text), c.want);
  }
  // One request per case: a retry after an error status would raise the count.
  EXPECT_EQ(site_.request_count(), cases.size());
}

// The site's reply is never held whole: a success status answers success
// however long the comment it sends back (its body is never read), and of an
// error reply only its start is read, so a message cut off there gives the
// status text.
TEST_F(FeedbackCommand, RepliesPastTheirCapsAreNotHeld) {
  set_account("u", "p");
  // The closing brace is left off so that padding can go before it. With kErrorBodyTextBytes
  // spaces the brace lies past the cap and the start that is read does not parse. With
  // message.size() + 1 fewer spaces the whole body is exactly the cap and the message is found.
  const std::string message = R"({"code":"x","message":"重复评论")";
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> failure;
  } cases[] = {
      {201, R"({"id":77)" + std::string(size_t{1} << 20, ' ') + "}", std::nullopt},
      {409, message + std::string(kErrorBodyTextBytes, ' ') + "}", "提交失败: Conflict"},
      {409, message + std::string(kErrorBodyTextBytes - message.size() - 1, ' ') + "}",
       "提交失败: 重复评论"},
  };
  for (const Case& c : cases) {
    // A chunked reply declares no length up front, so the cap has to hold on the bytes as they are
    // read and not on a Content-Length header.
    for (bool chunked : {false, true}) {
      test::StandInReply reply = test::StandInReply::json(c.status, c.body);
      reply.chunked = chunked;
      site_.set_handler([&](const test::RecordedRequest&) { return reply; });
      Answer a = call("submit_feedback", {{"content", "x"}});
      EXPECT_EQ(a.ok, !c.failure) << c.status << (chunked ? " chunked" : "") << a.text;
      EXPECT_EQ(json::parse(a.text), c.failure ? json(*c.failure) : json(nullptr))
          << c.status << (chunked ? " chunked" : "");
    }
  }
  // Nor does a success reply that breaks off send the user to submit again.
  test::StandInReply cut = test::StandInReply::json(201, R"({"id":77,"content":"x"})");
  // The declared length is far more than the body sent, so a client that waited for the whole body
  // would see a broken transfer.
  cut.headers.push_back({"Content-Length", "100000"});
  cut.close_mid_body = true;
  site_.set_handler([&](const test::RecordedRequest&) { return cut; });
  Answer a = call("submit_feedback", {{"content", "x"}});
  EXPECT_TRUE(a.ok) << a.text;
}

TEST_F(FeedbackCommand, ANetworkFailureIsReportedAsSuch) {
  set_account("u", "p");
  // Nothing listens on this port, so the connection itself fails. The second half covers a
  // connection that is accepted and then closed without a reply; both give the same text.
  ASSERT_TRUE(set_setting(*db, "web_base_url",
                          "http://127.0.0.1:" + std::to_string(test::unused_loopback_port())));
  EXPECT_EQ(call("submit_feedback", {{"content", "x"}}).text, "\"网络错误，请检查连接\"");
  site_.set_handler([](const test::RecordedRequest&) {
    test::StandInReply r;
    r.close_without_reply = true;
    return r;
  });
  // The address has to be put back, since the first half pointed it at the unused port.
  ASSERT_TRUE(set_setting(*db, "web_base_url", site_.base_url()));
  EXPECT_EQ(call("submit_feedback", {{"content", "x"}}).text, "\"网络错误，请检查连接\"");
}

TEST_F(FeedbackCommand, TheAccountIsNotReadableThroughGetSetting) {
  set_account("site-bot", "secret-pass");
  for (const char* key : {"feedback_user", "feedback_password"}) {
    Answer a = call("get_setting", {{"key", key}});
    // Both values are looked for under both keys. The form of the answer is left open; it just may
    // not contain either value.
    EXPECT_EQ(a.text.find("secret-pass"), std::string::npos) << a.text;
    EXPECT_EQ(a.text.find("site-bot"), std::string::npos) << a.text;
  }
}

}  // namespace
}  // namespace tarnwick
