/*
 * Turns a chat session into the JSON body of a streaming chat completions request.
 * build_chat_request lists the usable skills, puts the prompt made from that list ahead of the
 * history, and, when the model's name allows tools, adds one function per usable skill with a map
 * from function name back to slug. User messages go through next_image, which cuts out inline data
 * images so that they travel as parts of their own.
 */
#include "chat/chat_request.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/utf8.h"

namespace tarnwick {

namespace {

constexpr const char* kPromptHead =
    "你是 Tarnwick AI 助手。本地环境提供以下技能（按需调用，函数调用接口）：";

constexpr const char* kPromptRules[] = {
    "",
    "【调用规则】",
    ("1. 当用户请求使用上述任何技能（例如「帮我查 polymarket」、「用 polymarket "
     "查个市场」、「查一下 "
     "Polymarket」），"),
    ("你**必须**通过 function calling 调用相应的 skill 函数（系统已自动为每个技能提供 function "
     "calling 工具）。"),
    "2. 调用完函数后，再用自然语言告诉用户调用结果或开始执行。",
    "3. 如果用户的需求不需调用任何技能（只是问答/聊天），**不要**调用函数。",
    "",
    "【示例】",
    "- 用户：帮我用 polymarket 查个市场",
    "- ✅ 正确：调用 skill_polymarket 函数，同时回复「好的，我帮你查询 polymarket 上的市场...」",
    "- ❌ 错误：直接在文本中回复「已成功唤起 polymarket 技能」而不调用函数",
};

constexpr const char* kNoSkillsPrompt =
    "你是 Tarnwick AI 助手。当前没有安装任何本地技能，直接回答用户问题即可。";

constexpr std::string_view kImageTarget = "](data:image/";

json text_part(std::string text) { return json{{"type", "text"}, {"text", std::move(text)}}; }

json image_part(std::string url) {
  return json{{"type", "image_url"}, {"image_url", json{{"url", std::move(url)}}}};
}

// Offsets into the whole searched view, not relative to `from`. For
// "![a](data:image/png;base64,AA)" searched from 0: begin 0, url_begin 5, url_end 29, end 30.
struct ImageMatch {
  size_t begin = 0;  // at "!["
  size_t end = 0;    // past ")"
  size_t url_begin = 0;
  size_t url_end = 0;
};

// The markdown image "![alt](data:image/...)" that a left-to-right, lazy match
// of the alternative text would find first at or after `from`. Written by hand:
// data URLs run to megabytes, and a backtracking regex engine recurses per byte.
std::optional<ImageMatch> next_image(std::string_view s, size_t from) {
  size_t p = s.find("![", from);
  while (p != std::string_view::npos) {
    const size_t alt = p + 2;
    // The alternative text stays on one line.
    const size_t line_end = std::min(s.find('\n', alt), s.size());
    size_t j = s.find(kImageTarget, alt);
    while (j != std::string_view::npos && j < line_end) {
      const size_t url = j + 2;
      const size_t after_scheme = j + kImageTarget.size();
      // Only the alternative text is held to one line; the URL runs to the first ")" even across
      // line ends.
      const size_t close = s.find(')', after_scheme);
      // Without a ")" further on, no later start can match either.
      if (close == std::string_view::npos) return std::nullopt;
      // With nothing between "image/" and ")" this is no image; the search goes on to a later
      // target on the same line, still paired with the same "![".
      if (close > after_scheme) return ImageMatch{p, close + 1, url, close};
      j = s.find(kImageTarget, j + 1);
    }
    // Every later start on this line sees a subset of the same candidates.
    if (line_end >= s.size()) return std::nullopt;
    p = s.find("![", line_end + 1);
  }
  return std::nullopt;
}

// Text that trims to nothing, such as a line break between two images, adds no part.
void append_trimmed_text(json& parts, std::string_view text) {
  std::string t = trim_unicode(text);
  if (!t.empty()) parts.push_back(text_part(std::move(t)));
}

}  // namespace

std::vector<std::string> skill_list_lines(const std::vector<ChatSkill>& skills) {
  std::vector<std::string> lines;
  for (const auto& s : skills) {
    if (s.saved_only) continue;
    lines.push_back("- slug=`" + s.slug + "`");
  }
  return lines;
}

std::string chat_system_prompt(const std::vector<std::string>& skill_lines) {
  if (skill_lines.empty()) return kNoSkillsPrompt;
  std::string out = kPromptHead;
  for (const auto& l : skill_lines) {
    out += '\n';
    out += l;
  }
  for (const char* l : kPromptRules) {
    out += '\n';
    out += l;
  }
  return out;
}

// The mapping cannot be undone from the name alone: my-tool and my_tool both give skill_my_tool.
// That is why the request carries a map back to the slugs.
std::string skill_function_name(std::string_view slug) {
  std::string name = "skill_";
  for (char c : slug) name += c == '-' ? '_' : c;
  return name;
}

json skill_tool_definition(const ChatSkill& skill) {
  json query = {{"type", "string"}, {"description", "用户原始请求内容"}};
  json parameters = {{"type", "object"},
                     {"properties", json{{"query", std::move(query)}}},
                     {"required", json::array({"query"})}};
  json function = {
      {"name", skill_function_name(skill.slug)},
      {"description", "调用本地技能 `" + skill.slug + "`。当用户请求使用此技能时调用本函数。"},
      {"parameters", std::move(parameters)}};
  return json{{"type", "function"}, {"function", std::move(function)}};
}

bool model_supports_tools(std::string_view model) {
  const std::string lower = unicode_to_lower(model);
  for (const char* word : {"lite", "mini", "nano"}) {
    if (lower.find(word) != std::string::npos) return false;
  }
  return true;
}

json user_content_parts(std::string_view content) {
  json parts = json::array();
  size_t pos = 0;
  bool matched = false;
  // "hi ![a](data:image/png;base64,AA) ok" becomes the text "hi", the image URL and the text "ok".
  // Each round resumes past the image's ")", so no byte lands in two parts.
  while (auto m = next_image(content, pos)) {
    matched = true;
    append_trimmed_text(parts, content.substr(pos, m->begin - pos));
    parts.push_back(
        image_part(std::string(content.substr(m->url_begin, m->url_end - m->url_begin))));
    pos = m->end;
  }
  // Content without an image keeps its outer white space.
  if (!matched) return json(std::string(content));
  append_trimmed_text(parts, content.substr(pos));
  return parts;
}

json chat_request_messages(const std::string& system_prompt,
                           const std::vector<ChatMessage>& history) {
  json messages = json::array();
  messages.push_back(json{{"role", "system"}, {"content", system_prompt}});
  for (const auto& m : history) {
    // Other roles stay plain strings, even where their text holds a data image.
    json content = m.role == "user" ? user_content_parts(m.content) : json(m.content);
    messages.push_back(json{{"role", m.role}, {"content", std::move(content)}});
  }
  return messages;
}

ChatRequest build_chat_request(const std::string& model, const std::vector<ChatSkill>& skills,
                               const std::vector<ChatMessage>& history) {
  ChatRequest out;
  const auto lines = skill_list_lines(skills);
  json body = json::object();
  body["messages"] = chat_request_messages(chat_system_prompt(lines), history);
  body["model"] = model;
  body["stream"] = true;
  // Asks the provider to report token counts within the stream, which otherwise carries none.
  body["stream_options"] = json{{"include_usage", true}};
  // A model refused here still gets the skill list in its prompt, but the body has neither tools
  // nor tool_choice and tool_slugs stays empty.
  if (!lines.empty() && model_supports_tools(model)) {
    json tools = json::array();
    for (const auto& s : skills) {
      // Must match the filter in skill_list_lines: the prompt then lists the same skills as the
      // tools, and non-empty lines mean a non-empty tools array.
      if (s.saved_only) continue;
      tools.push_back(skill_tool_definition(s));
      out.tool_slugs.emplace(skill_function_name(s.slug), s.slug);
    }
    body["tool_choice"] = "auto";
    body["tools"] = std::move(tools);
  }
  out.body = dump_json(body);
  return out;
}

// A base ending in "/v1//" gives "/v1/chat/completions"; an empty one leaves just the path.
std::string chat_completions_endpoint(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/chat/completions";
}

}  // namespace tarnwick
