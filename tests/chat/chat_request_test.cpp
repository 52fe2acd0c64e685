// The request a chat turn sends: prompt texts byte for byte, which models get
// the tools, markdown images as content parts, and whole bodies as sent.
#include "chat/chat_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Expected when no skill is left to list. It also holds when skills are passed but each has its
// flag set, as with a and b in the first test.
const std::string kNoSkills =
    "你是 Tarnwick AI 助手。当前没有安装任何本地技能，直接回答用户问题即可。";

// Builds the expected prompt with one list line per slug, in the order given. The rules after the
// list name polymarket whatever the slugs are, so they are fixed text. Callers pass just the slugs
// whose flag is false.
std::string prompt_with(const std::vector<std::string>& slugs) {
  std::string p = "你是 Tarnwick AI 助手。本地环境提供以下技能（按需调用，函数调用接口）：\n";
  for (const auto& s : slugs) p += "- slug=`" + s + "`\n";
  p += "\n"
       "【调用规则】\n"
       "1. 当用户请求使用上述任何技能（例如「帮我查 polymarket」、「用 polymarket "
       "查个市场」、「查一下 Polymarket」），\n"
       "你**必须**通过 function calling 调用相应的 skill 函数（系统已自动为每个技能提供 function "
       "calling 工具）。\n"
       "2. 调用完函数后，再用自然语言告诉用户调用结果或开始执行。\n"
       "3. 如果用户的需求不需调用任何技能（只是问答/聊天），**不要**调用函数。\n"
       "\n"
       "【示例】\n"
       "- 用户：帮我用 polymarket 查个市场\n"
       "- ✅ 正确：调用 skill_polymarket 函数，同时回复「好的，我帮你查询 polymarket 上的市场...」\n"
       "- ❌ 错误：直接在文本中回复「已成功唤起 polymarket 技能」而不调用函数";
  return p;
}

// Gives the text as a JSON string literal, quotes included, so the prompt's line breaks are
// escaped in the expected body as they are in the real one.
std::string js(const std::string& s) { return json(s).dump(); }

// The session and the time are fixed because neither they nor the id may show up in a request
// body.
ChatMessage msg(const std::string& role, const std::string& content, int64_t id = 1) {
  return ChatMessage{id, "sess_1", role, content, 1700000000};
}

// The keys stand in alphabetical order, the order in which the JSON library writes an object. The
// slug and the function name are separate arguments because they differ: web-search is called as
// skill_web_search.
std::string tool_json(const std::string& slug, const std::string& name) {
  return R"({"function":{"description":)" +
         js("调用本地技能 `" + slug + "`。当用户请求使用此技能时调用本函数。") + R"(,"name":")" +
         name +
         R"(","parameters":{"properties":{"query":{"description":"用户原始请求内容","type":"string"}},)"
         R"("required":["query"],"type":"object"}},"type":"function"})";
}

// Compares whole bodies, so a stray "tools" or "tool_choice" key would fail the test, not just a
// wrong prompt.
TEST(ChatRequest, BodiesWithoutTools) {
  const std::vector<ChatMessage> history = {msg("user", "你好")};
  const std::string tail = R"(,"role":"user"}],"model":")";
  const std::string head = R"({"messages":[{"content":)";
  struct Case {
    std::string model;
    std::vector<ChatSkill> skills;
    std::string prompt;
  };
  // The flag in a skill hides it: "saved" is missing from the expected prompt while "web-search"
  // is listed. The mixed-case names must be recognised whatever their case, yet the body carries
  // the model name exactly as it was given.
  const Case cases[] = {
      {"gpt-4o", {}, kNoSkills},
      {"gpt-4o", {{"a", true}, {"b", true}}, kNoSkills},
      // Listed, but the model is taken to have no function calling.
      {"hunyuan-lite", {{"web-search", false}, {"saved", true}}, prompt_with({"web-search"})},
      {"Gemini-2.5-pro", {{"x", false}}, prompt_with({"x"})},
      {"GPT-4o-NANO", {{"x", false}}, prompt_with({"x"})},
      {"Hunyuan-LITE", {{"x", false}}, prompt_with({"x"})},
  };
  for (const auto& c : cases) {
    ChatRequest r = build_chat_request(c.model, c.skills, history);
    EXPECT_EQ(r.body, head + js(c.prompt) + R"(,"role":"system"},{"content":"你好")" + tail +
                          c.model + R"(","stream":true,"stream_options":{"include_usage":true}})")
        << c.model;
    // The table stays empty even where the prompt lists a skill, because no function was offered
    // that a reply could name.
    EXPECT_TRUE(r.tool_slugs.empty());
  }
}

TEST(ChatRequest, ModelsThatGetTools) {
  // The expected value is worked out from the name: true for all of these but "minimax". An empty
  // name therefore counts as supporting tools.
  for (const char* m : {"deepseek-chat", "glm-4", "", "gpt-4o", "minimax"})
    EXPECT_EQ(model_supports_tools(m), std::string(m) != "minimax") << m;
  for (const char* m : {"gemini-pro", "o4-mini", "x-Lite", "NANO", "hunyuan-lite"})
    EXPECT_FALSE(model_supports_tools(m)) << m;
}

// The hidden skill sits between the two visible ones, so a slip in the filtering or the order
// would show in the prompt, the tools or the table.
TEST(ChatRequest, ToolsInSkillOrderWithTheSlugTable) {
  const std::vector<ChatSkill> skills = {
      {"web-search", false}, {"hidden", true}, {"polymarket", false}};
  // The assistant's text holds a skill marker, which must go back to the model as it was stored
  // and not be stripped.
  const std::vector<ChatMessage> history = {msg("user", "查"), msg("assistant", "好<skill:x>", 2)};
  ChatRequest r = build_chat_request("deepseek-chat", skills, history);
  EXPECT_EQ(r.body,
            R"({"messages":[{"content":)" + js(prompt_with({"web-search", "polymarket"})) +
                R"(,"role":"system"},{"content":"查","role":"user"},)"
                R"({"content":"好<skill:x>","role":"assistant"}],"model":"deepseek-chat",)"
                R"("stream":true,"stream_options":{"include_usage":true},"tool_choice":"auto",)"
                R"("tools":[)" +
                tool_json("web-search", "skill_web_search") + "," +
                tool_json("polymarket", "skill_polymarket") + "]}");
  // The table leads from function name back to slug. The name alone is not enough, since
  // web-search and web_search both become skill_web_search.
  const std::map<std::string, std::string> want = {{"skill_web_search", "web-search"},
                                                   {"skill_polymarket", "polymarket"}};
  EXPECT_EQ(r.tool_slugs, want);

  // An underscore slug gives the same function name and keeps its own slug.
  ChatRequest u = build_chat_request("glm-4", {{"web_search", false}}, history);
  EXPECT_NE(u.body.find(tool_json("web_search", "skill_web_search")), std::string::npos);
  EXPECT_EQ(u.tool_slugs.at("skill_web_search"), "web_search");
}

// Covers both results of the split: an array of parts when an image is found, or the content as a
// plain string when none is.
TEST(ChatRequest, ImageContentParts) {
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  // About four million characters in one URL. A matcher whose stack use grows with the length of
  // its input would be likely to fail here.
  const std::string big = "data:image/jpeg;base64," + std::string(4 << 20, 'A');
  struct Case {
    std::string content;
    json want;
  };
  // Text parts are trimmed, the ideographic space U+3000 included, and a part left empty is
  // dropped, so two adjacent images have nothing between them. Content without an image keeps its
  // outer spaces. In the "![a](b) ![c](data:image/gif;z)" case the alternative text is "a](b)
  // ![c", so the whole string is one image and no text remains.
  const Case cases[] = {
      {"看这个\n\n![图](" + png + ")\n 是什么？ ",
       json::array({{{"type", "text"}, {"text", "看这个"}},
                    {{"type", "image_url"}, {"image_url", {{"url", png}}}},
                    {{"type", "text"}, {"text", "是什么？"}}})},
      {"![](" + png + ")", json::array({{{"type", "image_url"}, {"image_url", {{"url", png}}}}})},
      {"  no image  ", json("  no image  ")},
      {"![x](https://e.example/a.png)", json("![x](https://e.example/a.png)")},
      {"![x](data:image/)", json("![x](data:image/)")},
      // The URL stops at the first ")"; the rest is text.
      {"![x](data:image/png;a)b)c",
       json::array({{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;a"}}}},
                    {{"type", "text"}, {"text", "b)c"}}})},
      // The alternative text never crosses a line; the URL may.
      {"![a\nb](data:image/png;x)", json("![a\nb](data:image/png;x)")},
      {"![a](data:image/png;x\ny)",
       json::array({{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;x\ny"}}}}})},
      // The shortest alternative text wins, even past a "](" that fails.
      {"![a](b) ![c](data:image/gif;z)",
       json::array({{{"type", "image_url"}, {"image_url", {{"url", "data:image/gif;z"}}}}})},
      {"\u3000前\u3000![i](" + png + ")![j](" + big + ")后",
       json::array({{{"type", "text"}, {"text", "前"}},
                    {{"type", "image_url"}, {"image_url", {{"url", png}}}},
                    {{"type", "image_url"}, {"image_url", {{"url", big}}}},
                    {{"type", "text"}, {"text", "后"}}})},
  };
  // A failure prints just the first 60 bytes, as one case holds megabytes.
  for (const auto& c : cases)
    EXPECT_EQ(user_content_parts(c.content), c.want) << c.content.substr(0, 60);
}

TEST(ChatRequest, OnlyExactUserRoleIsSplit) {
  const std::string content = "![i](data:image/png;x)";
  // The prompt "p" takes index 0, so the three history messages are found at 1 to 3.
  json m = chat_request_messages(
      "p", {msg("user", content), msg("User", content, 2), msg("system", content, 3)});
  // Stops the test on a wrong size, because the lines below index into the array.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_TRUE(m[1]["content"].is_array());
  EXPECT_EQ(m[2], json({{"role", "User"}, {"content", content}}));
  EXPECT_EQ(m[3], json({{"role", "system"}, {"content", content}}));
}

// Guards against any limit on the history: 300 messages plus the system prompt make 301.
TEST(ChatRequest, LongHistoryGoesWholeAndInOrder) {
  std::vector<ChatMessage> history;
  for (int i = 0; i < 300; ++i)
    history.push_back(
        msg(i % 2 ? "assistant" : "user", std::string("m").append(std::to_string(i)), i + 1));
  // Parses the body instead of comparing text, since just the count, the order and the contents
  // matter here.
  json body = json::parse(build_chat_request("m", {}, history).body);
  ASSERT_EQ(body["messages"].size(), 301u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(body["messages"][i + 1]["content"], std::string("m").append(std::to_string(i)));
}

// The base is treated as plain text: slashes at its end are removed, then the path is appended. A
// query is not recognised, so "a?b=/" loses its last slash and gets the path after "b=".
TEST(ChatRequest, Endpoint) {
  EXPECT_EQ(chat_completions_endpoint("https://api.example/v1//"),
            "https://api.example/v1/chat/completions");
  EXPECT_EQ(chat_completions_endpoint(""), "/chat/completions");
  EXPECT_EQ(chat_completions_endpoint("http://h:1/a?b=/"), "http://h:1/a?b=/chat/completions");
}

}  // namespace
}  // namespace tarnwick
