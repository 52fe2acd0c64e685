// Whole chat turns against a loopback provider and a real store: what is
// stored, which events come in which order, and every failure's texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "chat/chat_stream.h"
#include "common/http.h"
#include "common/temp_dir.h"
#include "db/chat.h"
#include "db/database.h"
#include "db/providers.h"
#include "db/tools.h"
#include "db/usage.h"
#include "support/http_standin.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

// One emitted event with its arrival time. The steady clock keeps differences between two events
// meaningful even if the wall clock is adjusted during a turn.
struct Event {
  std::string name;
  ojson payload;
  std::chrono::steady_clock::time_point at;
};

// Builds one complete server-sent event: six bytes of "data: ", the JSON, then two newlines. Tests
// that need the bare payload back therefore take substr(6, size - 8).
std::string sse_content(const std::string& text) {
  return "data: " + json{{"choices", json::array({{{"delta", {{"content", text}}}}})}}.dump() +
         "\n\n";
}

// Each piece is paired with the pause before it is sent, so a piece with kNever leaves the stream
// open and silent after the pieces ahead of it. The body goes out chunked, without a length
// declared up front.
StandInReply sse(std::vector<std::pair<std::string, std::chrono::milliseconds>> pieces) {
  StandInReply r;
  r.status = 200;
  r.headers = {{"Content-Type", "text/event-stream"}};
  r.body_pieces = std::move(pieces);
  r.chunked = true;
  return r;
}

// Each test sets a handler on server_, runs turn(), which returns when the turn is over, then
// compares the returned Status with the events, the stored messages and the requests received.
class ChatTurn : public ::testing::Test {
 protected:
  // Table tests call this again for each case to get an empty database and a new session. It also
  // puts the time limit back to 5 s, but it leaves events_, logged_, recorded_ and the server's
  // request list as they were.
  void SetUp() override {
    auto opened = Database::init(test::make_temp_dir("appdata"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(*opened);
    // The trailing slash is deliberate: the request target is later expected to be
    // /v1/chat/completions, so joining must not double the slash.
    use_provider(server_.base_url() + "/v1/", "sk-test");
    auto s = create_chat_session(*db_, "claude-code");
    ASSERT_TRUE(s.ok()) << s.error();
    session_ = s->id;
    services_.timeout = 5s;
    // Captures the payloads in memory. With a null hook the turn writes its default trace file
    // instead, which the last test relies on.
    services_.stream_log = [this](std::string_view p) {
      std::lock_guard lock(mutex_);
      logged_.emplace_back(p);
    };
    // Flattens a call to "tool/skill" strings, so that one vector shows which skills were
    // recorded, in what order and how often.
    services_.record_skill_calls = [this](const std::string& tool,
                                          std::vector<std::string> skills) {
      std::lock_guard lock(mutex_);
      for (const auto& skill : skills) recorded_.push_back(tool + "/" + skill);
    };
  }

  // May run twice on one database: the failure cases call it after SetUp has already added "mine",
  // and the later URL and key must then be the ones in use. The ASSERTs leave only this helper,
  // not the calling test.
  void use_provider(const std::string& base_url, const std::string& key) {
    ASSERT_TRUE(add_provider(*db_, "mine", "Mine", base_url, "", "custom").ok());
    ASSERT_TRUE(set_provider_api_key(*db_, "mine", key).ok());
    auto switched = set_tool_active_provider(*db_, "claude-code", "mine");
    ASSERT_TRUE(switched.ok()) << switched.error();
  }

  // An empty session means the fixture's own, since a non-static member cannot be a default
  // argument. Only a test of an unknown session passes another id.
  Status turn(const std::string& message, const std::string& session = {}) {
    ChatEmit emit = [this](const std::string& name, const ojson& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload, std::chrono::steady_clock::now()});
    };
    return run_chat_stream(emit, *db_, session.empty() ? session_ : session, "claude-code", message,
                           services_);
  }

  std::vector<std::string> event_names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }

  // Reads the fixture's session as role and content pairs in the order the store returns them; a
  // turn run on another session id would not show here.
  std::vector<std::pair<std::string, std::string>> stored() {
    auto m = get_chat_messages(*db_, session_);
    EXPECT_TRUE(m.ok());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& x : *m) out.emplace_back(x.role, x.content);
    return out;
  }

  std::unique_ptr<Database> db_;
  // Lives through repeated SetUp calls, so its address stays valid for every case of a table while
  // its request count keeps growing.
  HttpStandIn server_;
  std::string session_;
  ChatServices services_;
  // Guards events_, logged_ and recorded_, which the callbacks fill during a turn. It is not
  // recursive: calling event_names() while holding it would deadlock.
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> logged_;
  std::vector<std::string> recorded_;
};

TEST_F(ChatTurn, StreamsTokensThenStoresTheReplyAndItsUsage) {
  const std::string usage =
      R"({"choices":[],"usage":{"prompt_tokens":11,"completion_tokens":4,"total_tokens":15}})";
  // The pauses put about 600 ms between the first and the last token. The check below asks for 400
  // ms, which leaves room for timing noise but still fails if the tokens are held until the stream
  // ends.
  server_.set_handler([&](const RecordedRequest&) {
    return sse({{sse_content("你好"), 0ms},
                {sse_content("<skill:web-search>"), 300ms},
                {sse_content("，世界"), 300ms},
                {"data: " + usage + "\n\ndata: [DONE]\n\n", 0ms}});
  });
  services_.installed_skills = []() -> Result<std::vector<ChatSkill>> {
    return std::vector<ChatSkill>{{"web-search", false}};
  };
  Status st = turn("查一下");
  ASSERT_TRUE(st.ok()) << st.error();

  EXPECT_EQ(event_names(), (std::vector<std::string>{"chat_token", "chat_token", "chat_token",
                                                     "chat-finished", "chat_done"}));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(events_[0].payload, ojson({{"content", "你好"}}));
    // The second piece is a skill marker alone. It still causes an event, but markers are stripped
    // from token text, so the content equals that of the first event.
    EXPECT_EQ(events_[1].payload, ojson({{"content", "你好"}}));
    EXPECT_EQ(events_[2].payload, ojson({{"content", "你好，世界"}}));
    EXPECT_EQ(events_[3].payload, ojson({{"tool_id", "claude-code"}}));
    // The final event keeps the markers, unlike the tokens, and carries the same text as the
    // stored reply.
    EXPECT_EQ(events_[4].payload, ojson({{"content", "你好<skill:web-search>，世界"}}));
    // Tokens reach the window while the answer is still arriving.
    EXPECT_GE(events_[4].at - events_[0].at, 400ms);
    // Named again by every later piece, recorded once.
    EXPECT_EQ(recorded_, (std::vector<std::string>{"claude-code/web-search"}));
    // Three content payloads and the usage payload; the [DONE] terminator is not logged.
    EXPECT_EQ(logged_.size(), 4u);
    EXPECT_EQ(logged_.back(), usage);
  }
  EXPECT_EQ(stored(), (std::vector<std::pair<std::string, std::string>>{
                          {"user", "查一下"}, {"assistant", "你好<skill:web-search>，世界"}}));
  auto totals = query_tool_usage_totals(*db_, "claude-code");
  ASSERT_TRUE(totals.ok());
  EXPECT_EQ(*totals, (UsageSums{11, 4, 15}));

  ASSERT_EQ(server_.request_count(), 1u);
  const RecordedRequest req = server_.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/chat/completions");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  const json body = json::parse(req.body);
  // The system prompt comes first, then the user's message.
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][1], json({{"role", "user"}, {"content", "查一下"}}));
  // The function name is the slug with a prefix and its hyphen turned into an underscore:
  // web-search becomes skill_web_search.
  EXPECT_EQ(body["tools"][0]["function"]["name"], "skill_web_search");
  EXPECT_EQ(body["model"], load_tool_api_config(*db_, "claude-code")->model);

  // The next turn sends the whole history, the reply with its markers.
  server_.set_handler([](const RecordedRequest&) { return sse({{sse_content("ok"), 0ms}}); });
  ASSERT_TRUE(turn("再来").ok());
  const json second = json::parse(server_.requests()[1].body);
  // The prompt, the first question, the first reply and the new question.
  ASSERT_EQ(second["messages"].size(), 4u);
  EXPECT_EQ(second["messages"][2]["content"], "你好<skill:web-search>，世界");
  EXPECT_EQ(second["messages"][3]["content"], "再来");
  // No usage reported: no new row.
  EXPECT_EQ(*query_tool_usage_totals(*db_, "claude-code"), (UsageSums{11, 4, 15}));
}

// Takes no lock itself, so the caller must hold mutex_ when passing events_.
std::vector<std::string> token_contents(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.name == "chat_token") out.push_back(e.payload["content"].get<std::string>());
  return out;
}

TEST_F(ChatTurn, ALongAnswerInSmallPiecesIsPacedNotSentPerPiece) {
  // A clock that never moves: every piece lands inside the first interval.
  FixedClock still(std::chrono::system_clock::time_point(1700000000s));
  // The turn uses this clock through a pointer, so the object has to outlive the call to turn().
  services_.clock = &still;
  std::string body;
  std::string whole;
  for (int i = 0; i < 2000; ++i) {
    std::string piece = "p";
    piece += std::to_string(i);
    // One marker in the middle of the answer shows that stripping also applies to text that was
    // held back and sent later in one event.
    if (i == 1000) piece += "<skill:web-search>";
    body += sse_content(piece);
    whole += piece;
  }
  server_.set_handler([&](const RecordedRequest&) {
    // The opening goes out as its own piece and gets the first token. The 2000 pieces after it
    // fall inside the same interval and are held, so they add one token at the end of the stream,
    // not 2000.
    return sse({{sse_content("开头"), 0ms}, {body, 0ms}, {"data: [DONE]\n\n", 0ms}});
  });
  ASSERT_TRUE(turn("长").ok());
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"chat_token", "chat_token", "chat-finished", "chat_done"}));
  std::lock_guard lock(mutex_);
  // Each event still carries the whole answer so far, the newest at the end.
  EXPECT_EQ(token_contents(events_),
            (std::vector<std::string>{"开头", "开头" + strip_skill_markers(whole)}));
  EXPECT_EQ(events_[3].payload, ojson({{"content", "开头" + whole}}));
}

TEST_F(ChatTurn, TheEventsOfALongAnswerCarryASmallMultipleOfIt) {
  // 2 MiB in 128 pieces over about a second and a half: paced by an interval
  // alone, each of some thirty events would carry half the answer on average.
  std::vector<std::pair<std::string, std::chrono::milliseconds>> pieces;
  std::string whole;
  for (int i = 0; i < 128; ++i) {
    // Each 16 KiB piece repeats one letter and neighbours differ, so the prefix check below
    // notices a lost or swapped piece. The text has no markers, so tokens can be compared with it
    // directly.
    const std::string text(16 << 10, static_cast<char>('a' + i % 26));
    pieces.emplace_back(sse_content(text), 10ms);
    whole += text;
  }
  server_.set_handler([&](const RecordedRequest&) { return sse(pieces); });
  ASSERT_TRUE(turn("长").ok());
  std::lock_guard lock(mutex_);
  const std::vector<std::string> tokens = token_contents(events_);
  ASSERT_FALSE(tokens.empty());
  size_t carried = 0;
  for (const auto& t : tokens) {
    carried += t.size();
    EXPECT_TRUE(whole.starts_with(t)) << "not the answer so far: " << t.size() << " bytes";
  }
  EXPECT_EQ(tokens.back().size(), whole.size());
  // The answer is 2 MiB, so all tokens together may carry 6 MiB. Thirty events averaging half the
  // answer would carry about 30 MiB and fail.
  EXPECT_LE(carried, 3 * whole.size()) << tokens.size() << " events";
}

// Past its bound an answer is cut, with the note where it was cut; the rest
// of the stream is read for the provider's counts alone, until it ends or the
// turn's time limit does, and either way the cut answer is the turn's answer.
TEST_F(ChatTurn, AnAnswerPastItsBoundIsCutAndItsUsageStillRecorded) {
  std::vector<std::pair<std::string, std::chrono::milliseconds>> pieces;
  std::string whole;
  // Nine pieces of 1 MiB each; together they must exceed kAnswerMaxBytes, or nothing would be cut
  // and the expected text would be wrong.
  for (int i = 0; i < 9; ++i) {
    const std::string text(size_t{1} << 20, static_cast<char>('a' + i));
    pieces.emplace_back(sse_content(text), 0ms);
    whole += text;
  }
  const std::string kept = whole.substr(0, kAnswerMaxBytes) + std::string(kAnswerCutNote);
  const std::string usage =
      R"(data: {"choices":[],"usage":{"prompt_tokens":21,"completion_tokens":2097152,"total_tokens":2097173}})"
      "\n\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> tail;
    UsageSums usage;
  };
  const Case cases[] = {
      {"the stream ends",
       {{sse_content(std::string(size_t{3} << 20, 'z')), 0ms}, {usage + "data: [DONE]\n\n", 0ms}},
       {21, 2097152, 2097173}},
      // The time limit is one the head and the cut meet even on a loaded machine.
      {"the time limit ends it", {{sse_content("much later"), StandInReply::kNever}}, {}},
  };
  for (const auto& c : cases) {
    // A fresh database makes the message count and the usage totals belong to this case alone.
    SetUp();
    // Has to follow SetUp, which resets the limit to 5 s.
    services_.timeout = StandInReply::kHeadArrivesWithin;
    auto all = pieces;
    all.insert(all.end(), c.tail.begin(), c.tail.end());
    server_.set_handler([&](const RecordedRequest&) { return sse(all); });
    Status st = turn("长");
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error();
    const auto names = event_names();
    // Guards the iterator arithmetic and the index from the end that follow.
    ASSERT_GE(names.size(), 3u) << c.name;
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"chat-finished", "chat_done"}))
        << c.name;
    {
      std::lock_guard lock(mutex_);
      // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
      EXPECT_TRUE(events_.back().payload["content"] == kept) << c.name;
      // The event before chat-finished is the last token, so the page has seen the cut and its
      // note before the turn is reported as finished.
      EXPECT_TRUE(events_[events_.size() - 3].payload["content"] == kept) << c.name;
      // SetUp does not empty this list, and the next case would otherwise start with these events.
      events_.clear();
    }
    const auto messages = stored();
    ASSERT_EQ(messages.size(), 2u) << c.name;
    EXPECT_TRUE(messages[1].second == kept) << c.name << ": " << messages[1].second.size();
    // When the time limit ends the turn, no counts have arrived, so the expected sums are zero.
    EXPECT_EQ(*query_tool_usage_totals(*db_, "claude-code"), c.usage) << c.name;
  }
}

// A line without its end is held until it ends: past its bound the turn
// fails at once, and nothing is stored as the answer.
TEST_F(ChatTurn, AnEndlessEventStreamLineFailsTheTurn) {
  services_.timeout = 60s;  // never reached: the turn ends at the bound
  // A line starting with a colon is a comment in an event stream and yields no event, yet it has
  // to be buffered. With the two leading bytes it is two bytes longer than the bound.
  const std::string line = ": " + std::string(kSseMaxLineBytes, 'x');
  server_.set_handler([&](const RecordedRequest&) {
    // The line end is held back for an hour, so neither it nor the 60 s limit can be what ends a
    // turn that works as expected.
    return sse({{sse_content("开头"), 0ms}, {line, 0ms}, {"\n\n", std::chrono::hours(1)}});
  });
  Status st = turn("注释");
  ASSERT_FALSE(st.ok());
  // The returned Status puts a prefix before the cause, while the chat_error event carries the
  // bare cause.
  EXPECT_EQ(st.error(), "读取流失败: 事件流的一行超过 16 MiB");
  {
    std::lock_guard lock(mutex_);
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().name, "chat_error");
    EXPECT_EQ(events_.back().payload, ojson({{"error", "事件流的一行超过 16 MiB"}}));
  }
  EXPECT_EQ(stored(), (std::vector<std::pair<std::string, std::string>>{{"user", "注释"}}));
}

TEST_F(ChatTurn, AHeldAnswerReachesThePageWhileTheStreamStalls) {
  // Two pieces at once, then a pause: the second must not wait for the third.
  server_.set_handler([](const RecordedRequest&) {
    // "b" arrives together with "a", inside the pacing interval, and is held. If it were released
    // only by the next piece, the tokens would be "a" and "abc", without "ab".
    return sse({{sse_content("a") + sse_content("b"), 0ms}, {sse_content("c"), 2500ms}});
  });
  ASSERT_TRUE(turn("等").ok());
  std::lock_guard lock(mutex_);
  EXPECT_EQ(token_contents(events_), (std::vector<std::string>{"a", "ab", "abc"}));
}

TEST_F(ChatTurn, FunctionCallsAreRecordedUnderTheInstalledSlug) {
  // The name comes in the first fragment and the second has arguments only, so the call must be
  // counted once.
  server_.set_handler([](const RecordedRequest&) {
    return sse(
        {{R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"skill_web_search","arguments":""}}]}}]})"
          "\n\n"
          R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]}}],"usage":{"total_tokens":0}})"
          "\n\n",
          0ms}});
  });
  services_.installed_skills = []() -> Result<std::vector<ChatSkill>> {
    // This slug has an underscore where the first test's has a hyphen, yet both give the function
    // name skill_web_search. The slug to record therefore has to come from the installed list, not
    // from undoing the name.
    return std::vector<ChatSkill>{{"web_search", false}, {"draft", true}};
  };
  ASSERT_TRUE(turn("搜").ok());
  // A reply of calls alone has no text, so no token is sent, but the turn still finishes and
  // stores an empty assistant message.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"chat-finished", "chat_done"}));
  EXPECT_EQ(recorded_, (std::vector<std::string>{"claude-code/web_search"}));
  EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", ""}));
  EXPECT_EQ(*query_tool_usage_totals(*db_, "claude-code"), (UsageSums{}));

  // A skills folder that cannot be read: the turn goes on without skills.
  services_.installed_skills = []() -> Result<std::vector<ChatSkill>> { return Err("读取失败"); };
  ASSERT_TRUE(turn("再").ok());
  const json body = json::parse(server_.requests()[1].body);
  // The key is left out altogether, not sent as an empty array.
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_EQ(body["messages"][0]["content"],
            "你是 Tarnwick AI 助手。当前没有安装任何本地技能，直接回答用户问题即可。");
}

TEST_F(ChatTurn, FailuresAfterTheRequestIsSent) {
  const std::string err = R"({"error":{"message":"invalid api key","code":401}})";
  // One piece arrives and the stream then hangs, so the failure comes after a token has been
  // shown.
  StandInReply cut = sse({{sse_content("部分"), 0ms}, {sse_content("迟到"), StandInReply::kNever}});
  StandInReply stalled = sse({{sse_content("x"), 0ms}});
  stalled.stall_before_head = StandInReply::kNever;
  const uint16_t closed = test::unused_loopback_port();
  // An error reply's text is what the page shows: a huge one is cut.
  const std::string huge(size_t{1} << 20, 'e');
  // arrange runs after SetUp and changes the handler, provider or limit. cause is the text of the
  // chat_error event; text is the returned error, the same cause behind a prefix naming the stage
  // that failed.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string cause;
    std::string text;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"401 with a JSON body",
       [&] {
         server_.set_handler([&](const RecordedRequest&) { return StandInReply::json(401, err); });
       },
       err,
       "API 返回错误: " + err,
       {"chat_error"}},
      {"500 with a body far past what a message shows",
       [&] {
         server_.set_handler([&](const RecordedRequest&) { return StandInReply::json(500, huge); });
       },
       huge.substr(0, kErrorBodyTextBytes) + "…",
       "API 返回错误: " + huge.substr(0, kErrorBodyTextBytes) + "…",
       {"chat_error"}},
      {"refused connection",
       [&] { use_provider("http://127.0.0.1:" + std::to_string(closed) + "/v1", "sk"); },
       "error sending request for url (http://127.0.0.1:" + std::to_string(closed) +
           "/v1/chat/completions)",
       "请求 API 失败: error sending request for url (http://127.0.0.1:" + std::to_string(closed) +
           "/v1/chat/completions)",
       {"chat_error"}},
      {"time limit in the middle of the stream",
       [&] {
         services_.timeout = StandInReply::kHeadArrivesWithin;
         server_.set_handler([&](const RecordedRequest&) { return cut; });
       },
       "request or response body error",
       "读取流失败: request or response body error",
       {"chat_token", "chat_error"}},
      {"a base URL that is not http(s)",
       [&] { use_provider("file:///tmp", "sk"); },
       "builder error",
       "请求 API 失败: builder error",
       {"chat_error"}},
      {"time limit before the reply head",
       [&] {
         services_.timeout = 500ms;
         server_.set_handler([&](const RecordedRequest&) { return stalled; });
       },
       "error sending request for url (" + server_.base_url() + "/v1/chat/completions)",
       "请求 API 失败: error sending request for url (" + server_.base_url() +
           "/v1/chat/completions)",
       {"chat_error"}},
      {"empty base URL",
       [&] { use_provider("", "sk"); },
       "builder error",
       "请求 API 失败: builder error",
       {"chat_error"}},
      {"a key that would split the header",
       [&] { use_provider(server_.base_url(), "sk\r\nX-A: b"); },
       "builder error",
       "请求 API 失败: builder error",
       {"chat_error"}},
  };
  for (const auto& c : cases) {
    SetUp();
    c.arrange();
    // The server is shared by all cases, so only the difference from this count says whether the
    // current case sent a request.
    const size_t requests_before = server_.request_count();
    Status st = turn("问");
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), c.text) << c.name;
    EXPECT_EQ(event_names(), c.events) << c.name;
    {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(events_.back().payload, ojson({{"error", c.cause}})) << c.name;
      events_.clear();
    }
    // The user's message stays; no reply is stored.
    EXPECT_EQ(stored(), (std::vector<std::pair<std::string, std::string>>{{"user", "问"}}))
        << c.name;
    if (std::string(c.name) == "a key that would split the header") {
      EXPECT_EQ(server_.request_count(), requests_before);
    }
  }
}

TEST_F(ChatTurn, FailuresBeforeAnythingIsSentEmitNothing) {
  // The unknown session is caught by the database, when the user's message is inserted without a
  // matching session row, so the error is SQLite's own text.
  Status missing = turn("问", "sess_nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "FOREIGN KEY constraint failed");

  auto st = db_->with_lock(
      [](SQLite::Database& c) { c.exec("UPDATE cli_tools SET active_provider_id = NULL"); });
  ASSERT_TRUE(st.ok()) << st.error();
  // The provider is looked up before the user's message is stored, which is why stored() is still
  // empty afterwards.
  Status none = turn("问");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "工具 'claude-code' 未配置活跃 Provider");

  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ChatTurn, TheDefaultPayloadTraceIsPrivate) {
  // Removes the fixture's capture so that the turn writes the trace file.
  services_.stream_log = nullptr;
  server_.set_handler([](const RecordedRequest&) {
    return sse({{sse_content("秘密回答"), 0ms}, {"data: [DONE]\n\n", 0ms}});
  });
  ASSERT_TRUE(turn("hi").ok());
  const auto file = per_user_temp_dir() / "tarnwick_stream_debug.log";
  struct stat sb {};
  ASSERT_EQ(::stat(file.c_str(), &sb), 0);
  // Masks out the file type bits, leaving the permissions: read and write for the owner, nothing
  // for group or others.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(
      text.str().find(sse_content("秘密回答").substr(6, sse_content("秘密回答").size() - 8) + "\n"),
      std::string::npos);
  EXPECT_EQ(text.str().find("[DONE]"), std::string::npos);

  // A payload far past any ordinary one leaves only its start in the trace.
  const std::string huge(300000, 'z');
  server_.set_handler([&](const RecordedRequest&) { return sse({{sse_content(huge), 0ms}}); });
  ASSERT_TRUE(turn("hi").ok());
  // Opened anew after the second turn. JSON escapes newlines, so each payload is one line and the
  // last line is the newest payload.
  std::ifstream again(file);
  std::string line, last;
  while (std::getline(again, line)) last = line;
  EXPECT_LT(last.size(), 70000u);
  EXPECT_TRUE(last.starts_with(sse_content(huge).substr(6, 1000))) << last.substr(0, 80);
  // The note gives the full payload size, not the number of bytes dropped; the 8 are the "data: "
  // prefix and the two newlines.
  EXPECT_TRUE(
      last.ends_with(" …[cut, " + std::to_string(sse_content(huge).size() - 8) + " bytes]"));
}

}  // namespace
}  // namespace tarnwick
