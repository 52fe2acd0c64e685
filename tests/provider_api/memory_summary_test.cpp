// The memory-file summary against a loopback stand-in: the request bytes as
// sent, the reply shapes that are refused, and the failure texts.
#include "provider_api/memory_summary.h"

#include <gtest/gtest.h>

#include "common/http.h"
#include "db/database.h"
#include "db/providers.h"
#include "db/tools.h"
#include "support/http_standin.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

// The limit of the one case that must run out of time, against a stand-in that
// never answers; every other case keeps the function's own limit, which no
// loaded machine reaches on loopback.
constexpr auto kShort = 400ms;

// The wanted wording is spelled out here instead of being taken from the code under test, so a
// changed character or newline in the prompt fails the tests. The JSON twin below must be edited
// in step with it: only the newlines differ there, and the Chinese text stays raw UTF-8.
const std::string kPromptHead =
    "你是一个专业的记忆文件分析助手。请分析以下记忆文件的内容，提取关键信息并按结构化方式重写。\n"
    "\n"
    "要求：\n"
    "1. 提取所有事实性信息（用户身份、偏好、技术栈、项目背景等）\n"
    "2. 按类别整理（如：身份信息、技术偏好、项目信息、行为准则）\n"
    "3. 删除过期或重复内容\n"
    "4. 保持简洁、清晰\n"
    "5. 如果内容已有良好结构，只补充缺失的关键信息\n"
    "\n"
    "记忆文件内容：\n";

// The same text as it appears inside a JSON string.
const std::string kPromptHeadJson =
    "你是一个专业的记忆文件分析助手。请分析以下记忆文件的内容，提取关键信息并按结构化方式重写。\\n"
    "\\n"
    "要求：\\n"
    "1. 提取所有事实性信息（用户身份、偏好、技术栈、项目背景等）\\n"
    "2. 按类别整理（如：身份信息、技术偏好、项目信息、行为准则）\\n"
    "3. 删除过期或重复内容\\n"
    "4. 保持简洁、清晰\\n"
    "5. 如果内容已有良好结构，只补充缺失的关键信息\\n"
    "\\n"
    "记忆文件内容：\\n";

// The key is fixed, and the exact "Bearer sk-secret" check below depends on it.
ToolApiConfig access(const std::string& base_url, const std::string& model = "gpt-x") {
  return {"sk-secret", base_url, model};
}

// Takes JSON source, not plain text, so the caller writes the quotes itself. That is what lets the
// failure cases put a bare null or 5 where a string belongs.
StandInReply content_reply(const std::string& content_json) {
  return StandInReply::json(
      200, R"({"choices":[{"message":{"role":"assistant","content":)" + content_json + "}}]}");
}

TEST(MemorySummaryPrompt, FencesTheContentExactly) {
  EXPECT_EQ(memory_summary_prompt(""), kPromptHead + "```\n\n```");
  // The newline before the closing fence is added even when the content already ends with one,
  // which leaves a blank line here. Empty content gives the same two newlines between the fences.
  EXPECT_EQ(memory_summary_prompt("# A\n- b\n"), kPromptHead + "```\n# A\n- b\n\n```");
  EXPECT_EQ(chat_completions_url("http://h/api///"), "http://h/api/chat/completions");
  // The base is treated as plain text: the path goes after the query string, because the URL is
  // not parsed at this step.
  EXPECT_EQ(chat_completions_url("http://h/v1?q=1"), "http://h/v1?q=1/chat/completions");
}

TEST(MemorySummary, SendsTheExactRequestAndAnswersTheContentUntrimmed) {
  HttpStandIn server;
  // Inside the raw literal each \n is a JSON escape, which becomes a real newline only when the
  // reply is parsed. The leading newline and the trailing space would be lost if the answer were
  // trimmed.
  server.set_handler(
      [](const RecordedRequest&) { return content_reply(R"("\n  总结：\n- 事实\n ")"); });
  // The content holds characters that JSON must escape: a quote, a tab, a backslash and a control
  // byte. The space after \x01 is needed, since a hex escape takes every hex digit that follows
  // and would swallow the "e" of "end".
  auto r = request_memory_summary(access(server.base_url() + "/api///"),
                                  "# 记忆\n\"quoted\"\t\\ \x01 end");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "\n  总结：\n- 事实\n ");

  // Fatal on purpose: the next line indexes the list and would read past its end if nothing had
  // arrived.
  ASSERT_EQ(server.request_count(), 1u);
  const RecordedRequest req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/chat/completions");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-secret");
  EXPECT_EQ(req.body, R"({"messages":[{"content":")" + kPromptHeadJson +
                          R"(```\n# 记忆\n\"quoted\"\t\\ \u0001 end\n```","role":"user"}],)"
                          R"("model":"gpt-x","stream":false})");
}

TEST(MemorySummary, EveryFailureText) {
  HttpStandIn server;
  const std::string err401 = R"({"error":{"message":"invalid key"}})";
  StandInReply stall = content_reply(R"("late")");
  // The reply itself is valid, so running out of time is the one reason this case can fail.
  stall.stall_before_head = StandInReply::kNever;
  StandInReply cut;
  cut.status = 401;
  // Fifty bytes are promised but only the five of {"err are sent before the connection closes.
  // With status 401 the unreadable text becomes "Unknown error"; the copy with status 200 reports
  // a body error instead.
  cut.headers = {{"Content-Length", "50"}};
  cut.body_pieces = {{"{\"err", 0ms}};
  cut.close_mid_body = true;
  StandInReply cut_ok = cut;
  cut_ok.status = 200;
  // Past the caps: an error text keeps its first KiBs, a reply is refused.
  const std::string huge_error(kErrorBodyTextBytes * 64, 'e');
  // The content alone is exactly as long as the cap, so the JSON wrapped around it is what takes
  // the reply over.
  const std::string huge_content(kMemorySummaryReplyMaxBytes, 's');
  // Three prefixes separate the stages: the request got no answer, the server answered with an
  // error status, or a 200 body could not be read. Valid JSON without a string at
  // choices[0].message.content gets the format text instead, as with content 5 or a choices object
  // keyed "0".
  const std::pair<StandInReply, std::string> cases[] = {
      {StandInReply::json(200, R"({"choices":[]})"), "API 返回格式异常"},
      {content_reply("null"), "API 返回格式异常"},
      {content_reply("5"), "API 返回格式异常"},
      {StandInReply::json(200, R"({"choices":{"0":{}}})"), "API 返回格式异常"},
      {StandInReply::json(200, R"({"choices":[{"text":"x"}]})"), "API 返回格式异常"},
      {StandInReply::json(200, R"({"choices":["x"]})"), "API 返回格式异常"},
      {StandInReply::json(200, R"({"result":"x"})"), "API 返回格式异常"},
      {StandInReply::json(200, "[]"), "API 返回格式异常"},
      {StandInReply::json(401, err401), "API 返回错误: " + err401},
      {StandInReply::text(503, "over\xFF"), "API 返回错误: over\uFFFD"},
      {StandInReply::text(400, huge_error),
       "API 返回错误: " + huge_error.substr(0, kErrorBodyTextBytes) + "…"},
      {content_reply('"' + huge_content + '"'), "解析响应失败: 响应过大 (超过 4 MiB)"},
      {cut, "API 返回错误: Unknown error"},
      {StandInReply::text(200, "not json"), "解析响应失败: error decoding response body"},
      {StandInReply::json(200, R"({"choices":[]} x)"),
       "解析响应失败: error decoding response body"},
      {cut_ok, "解析响应失败: request or response body error"},
      {stall, "请求 API 失败: error sending request for url (" + server.base_url() +
                  "/v1/chat/completions)"},
  };
  for (const auto& [reply, want] : cases) {
    // By value: a connection thread may still run the handler after the case
    // array is gone (the stalled case outlives the client's wait).
    server.set_handler([reply = reply](const RecordedRequest&) { return reply; });
    // Only the stalled case gets the short limit. Giving it to the others could turn a slow
    // machine into a false timeout.
    const bool stalls = reply.stall_before_head == StandInReply::kNever;
    auto r = request_memory_summary(access(server.base_url() + "/v1"), "x",
                                    stalls ? kShort : kMemorySummaryTimeout);
    ASSERT_FALSE(r.ok()) << want;
    EXPECT_EQ(r.error(), want);
  }
}

TEST(MemorySummary, NothingIsSentWithoutUsableAccess) {
  HttpStandIn server;
  const std::string base = server.base_url();
  // The line break in the first key would start a second header line, the empty base has no
  // scheme, and file: is not an HTTP scheme. All three fail while the request is being built,
  // hence the same text.
  const std::pair<ToolApiConfig, std::string> cases[] = {
      {{"k\r\nX: y", base, "m"}, "请求 API 失败: builder error"},
      {{"k", "", "m"}, "请求 API 失败: builder error"},
      {{"k", "file:///tmp", "m"}, "请求 API 失败: builder error"},
  };
  for (const auto& [acc, want] : cases) {
    auto r = request_memory_summary(acc, "x");
    ASSERT_FALSE(r.ok()) << want;
    EXPECT_EQ(r.error(), want);
  }
  // Connections are counted, not requests, so even opening a socket without sending anything would
  // fail the test.
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(MemorySummary, ResolvesTheToolsActiveProviderFromTheStore) {
  auto opened = Database::init(test::make_temp_dir("appdata"));
  ASSERT_TRUE(opened.ok()) << opened.error();
  Database& db = **opened;
  HttpStandIn server;
  server.set_handler([](const RecordedRequest&) { return content_reply(R"("ok")"); });

  // Runs before any provider is made active for the tool, so the error has to come from the
  // lookup. The request count of two further down also proves that this call sent nothing.
  auto none = summarize_memory_file(db, "x", "claude-code");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "工具 'claude-code' 未配置活跃 Provider");

  // The stored base ends in a slash, yet the target checked below has a single one, so stored
  // addresses go through the same slash stripping.
  ASSERT_TRUE(add_provider(db, "mine", "Mine", server.base_url() + "/v1/", "", "custom").ok());
  ASSERT_TRUE(set_provider_api_key(db, "mine", "sk-stored").ok());
  auto switched = set_tool_active_provider(db, "claude-code", "mine");
  ASSERT_TRUE(switched.ok()) << switched.error();
  auto r = summarize_memory_file(db, "", "claude-code");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "ok");

  // A pairing without a default model sends the empty model.
  auto st = db.with_lock(
      [](SQLite::Database& c) { c.exec("UPDATE tool_provider_configs SET model_mapping = '{}'"); });
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_TRUE(summarize_memory_file(db, "", "claude-code").ok());

  // Read after both calls: index 0 is the request made with the mapping that the switch created,
  // index 1 the one made after the mapping was emptied.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-stored");
  const json first = json::parse(reqs[0].body);
  EXPECT_EQ(first["messages"][0]["content"], kPromptHead + "```\n\n```");
  // Checks only that switching gave the pairing some default model; which one is left open, so a
  // new default does not break this test.
  EXPECT_FALSE(first["model"].get<std::string>().empty());
  EXPECT_EQ(json::parse(reqs[1].body)["model"], "");
}

}  // namespace
}  // namespace tarnwick
