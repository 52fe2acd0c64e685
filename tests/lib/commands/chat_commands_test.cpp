// The chat's command rows, called the way the front end calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/chat.h"
#include "db/database.h"
#include "db/providers.h"
#include "db/skill_log.h"
#include "db/tools.h"
#include "lib/commands/commands.h"
#include "lib/dispatcher.h"
#include "support/command_harness.h"
#include "support/http_standin.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

using test::Answer;

class ChatCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  // The store must be opened before the session is created, since the session is a row in it. Each
  // test starts with one empty session for codex.
  void SetUp() override {
    register_chat_commands(table);
    use_store();
    // Work meant for the pool runs at once on the calling thread, so a command that uses the
    // executor has finished its work when the call returns.
    ctx.executor = [](std::function<void()> f) { f(); };
    auto s = create_chat_session(*db, "codex");
    ASSERT_TRUE(s.ok());
    session_ = s->id;
  }

  // Puts a skill folder with its SKILL.md under the app's folder. With saved_only it also gets an
  // empty .saved_only marker, which keeps the skill from being offered to the model as a tool.
  // Each stream is a temporary, so its file is closed before the next statement.
  void install_skill(const std::string& slug, bool saved_only) {
    auto dir = app_dir / "skills" / slug;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "SKILL.md") << "# " << slug << "\n";
    if (saved_only) std::ofstream(dir / ".saved_only");
  }

  std::string session_;
};

// The role is stored as given, known or not, and empty content is accepted. Only its JSON type is
// checked: the number 1 as a role is an error.
TEST_F(ChatCommands, SendChatMessageStoresAnyRole) {
  Answer a =
      call("send_chat_message", {{"sessionId", session_}, {"role", "system"}, {"content", ""}});
  ASSERT_TRUE(a.ok) << a.text;
  const json m = json::parse(a.text);
  // Compared as text, because the parsed object would not show that id is written first.
  EXPECT_EQ(a.text.substr(0, 6), "{\"id\":");
  EXPECT_EQ(m["session_id"], session_);
  EXPECT_EQ(m["role"], "system");
  EXPECT_EQ(m["content"], "");
  Answer b = call("send_chat_message", {{"sessionId", session_}, {"role", "x"}, {"content", "y"}});
  EXPECT_GT(json::parse(b.text)["id"].get<int64_t>(), m["id"].get<int64_t>());

  Answer missing =
      call("send_chat_message", {{"sessionId", "sess_x"}, {"role", "user"}, {"content", "y"}});
  EXPECT_FALSE(missing.ok);
  // The database's own message comes back as a JSON string, hence the quotes inside the expected
  // text.
  EXPECT_EQ(missing.text, "\"FOREIGN KEY constraint failed\"");
  Answer bad = call("send_chat_message", {{"sessionId", session_}, {"role", 1}, {"content", "y"}});
  EXPECT_FALSE(bad.ok);
}

// A long session's history took the UI thread, and with it the window, for
// seconds at every start: it is read and encoded on the pool, in the same
// wire form.
TEST_F(ChatCommands, GetChatMessagesIsAnsweredFromThePoolInTheStoredForm) {
  // The first message has a quote, a newline and non-ASCII text to exercise the escaping; the
  // second is 3 MiB (3 << 20 = 3,145,728 bytes) to give the history some size.
  auto first = add_chat_message(*db, session_, "user", "问\"题\n");
  auto second = add_chat_message(*db, session_, "assistant", std::string(3u << 20, 'x'));
  ASSERT_TRUE(first.ok() && second.ok());
  std::vector<std::function<void()>> queued;
  DispatchContext pooled = ctx;
  // This copy of the context only queues its work, so the test decides when it runs. The fixture's
  // own context keeps running work at once for the calls at the end.
  pooled.executor = [&](std::function<void()> f) { queued.push_back(std::move(f)); };
  std::optional<std::string> reply;
  dispatch("get_chat_messages", Payload::from_json({{"sessionId", session_}}), pooled,
           ReplyChannel([&](bool ok, const std::string& text) {
             EXPECT_TRUE(ok) << text;
             reply = text;
           }));
  EXPECT_FALSE(reply) << "answered on the calling thread";
  ASSERT_EQ(queued.size(), 1u);
  // Runs the queued work by hand. The reply must be unset before this line and set after it, which
  // proves that reading and encoding both wait for the executor.
  queued[0]();
  ASSERT_TRUE(reply);
  ojson want = ojson::array({to_json(*first), to_json(*second)});
  EXPECT_EQ(*reply, dump_json(want));
  EXPECT_EQ(reply->substr(0, 7), "[{\"id\":");

  // An unknown session gives an empty list, not an error; a missing key is still refused.
  EXPECT_EQ(call("get_chat_messages", {{"sessionId", "sess_none"}}).text, "[]");
  EXPECT_FALSE(call("get_chat_messages", json::object()).ok);
}

// Follows one streamed answer that invokes two skills in different ways: web-search by a marker in
// the text, notes by a tool call named skill_notes. Both must end up as events and as rows in the
// skill log.
TEST_F(ChatCommands, StreamChatEndToEnd) {
  HttpStandIn server;
  server.set_handler([](const RecordedRequest&) {
    StandInReply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.chunked = true;
    r.body_pieces = {
        {"data: {\"choices\":[{\"delta\":{\"content\":\"好的<skill:web-search>\"}}]}\n\n", 0ms},
        {"data: "
         "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"name\":\"skill_notes\"}}]}}]}"
         "\n\n"
         "data: [DONE]\n\n",
         0ms}};
    return r;
  });
  ASSERT_TRUE(add_provider(*db, "p", "P", server.base_url(), "", "custom").ok());
  ASSERT_TRUE(set_provider_api_key(*db, "p", "sk").ok());
  ASSERT_TRUE(set_tool_active_provider(*db, "codex", "p").ok());
  install_skill("web-search", false);
  install_skill("notes", false);
  install_skill("draft", true);

  Answer r =
      call("stream_chat", {{"sessionId", session_}, {"toolId", "codex"}, {"newMessage", "查"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  // Waits for both invocations before the events and the log are read; with fewer the test stops
  // here.
  ASSERT_TRUE(app->wait_for_event("skill-invoked", 2));
  auto tokens = app->events_named("chat_token");
  ASSERT_EQ(tokens.size(), 1u);
  // The token shown to the user has the marker cut out, while chat_done below carries the full
  // text with the marker still in it.
  EXPECT_EQ(tokens[0].payload, ojson({{"content", "好的"}}));
  EXPECT_EQ(app->events_named("chat_done").at(0).payload,
            ojson({{"content", "好的<skill:web-search>"}}));

  const json body = json::parse(server.requests().at(0).body);
  // Three skills are installed but draft is saved only, so two tools are sent.
  ASSERT_EQ(body["tools"].size(), 2u);
  auto logged = query_recent_skill_invokes(*db, 10);
  ASSERT_TRUE(logged.ok());
  // A set, so the order in which the two invocations were logged does not matter.
  std::set<std::string> slugs;
  for (const auto& e : *logged) {
    EXPECT_EQ(e.tool_id, "codex");
    slugs.insert(e.skill_slug);
  }
  EXPECT_EQ(slugs, (std::set<std::string>{"web-search", "notes"}));

  // Only codex was given an active provider above, so the same session fails for another tool.
  Answer none =
      call("stream_chat", {{"sessionId", session_}, {"toolId", "gemini-cli"}, {"newMessage", "x"}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.text, "\"工具 'gemini-cli' 未配置活跃 Provider\"");
}

// The model is saved on the provider before the tool is switched to it, and must appear in the
// request body the server receives.
TEST_F(ChatCommands, TheModelSavedBeforeASwitchIsTheOneAskedFor) {
  HttpStandIn server;
  server.set_handler([](const RecordedRequest&) {
    StandInReply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    // The text and the end mark arrive in a single piece, so one read may hold several events.
    r.body_pieces = {
        {"data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\ndata: [DONE]\n\n", 0ms}};
    return r;
  });
  ASSERT_TRUE(add_provider(*db, "p", "P", server.base_url(), "", "custom").ok());
  ASSERT_TRUE(set_provider_api_key(*db, "p", "sk").ok());
  ASSERT_TRUE(set_provider_model(*db, "p", "stand-in-small").ok());
  ASSERT_TRUE(set_tool_active_provider(*db, "codex", "p").ok());

  Answer r =
      call("stream_chat", {{"sessionId", session_}, {"toolId", "codex"}, {"newMessage", "hi"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(json::parse(server.requests().at(0).body)["model"].get<std::string>(),
            "stand-in-small");
}

}  // namespace
}  // namespace tarnwick
