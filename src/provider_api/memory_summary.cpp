/*
 * Wraps a memory file's text in one chat request and reduces the HTTP reply to either the model's
 * text or a single error string. Control runs from the access lookup through URL and body
 * building, the send, the status check and the JSON parse to the first choice's content. Stages
 * after the lookup fail with their own message prefix, so the wording tells how far the request
 * got. No state is kept between calls.
 */
#include "provider_api/memory_summary.h"

#include <optional>

#include "common/http.h"
#include "db/tools.h"

namespace tarnwick {

namespace {

constexpr const char* kInstruction =
    "你是一个专业的记忆文件分析助手。请分析以下记忆文件的内容，提取关键信息并按结构化方式重写。\n"
    "\n"
    "要求：\n"
    "1. 提取所有事实性信息（用户身份、偏好、技术栈、项目背景等）\n"
    "2. 按类别整理（如：身份信息、技术偏好、项目信息、行为准则）\n"
    "3. 删除过期或重复内容\n"
    "4. 保持简洁、清晰\n"
    "5. 如果内容已有良好结构，只补充缺失的关键信息\n"
    "\n"
    "记忆文件内容：\n"
    "```\n";

// choices[0].message.content, when every step is there and the content is text.
std::optional<std::string> reply_content(const json& reply) {
  // A missing or wrongly typed step ends the walk as nullopt. The empty test must precede index 0,
  // because reading past the end of a const JSON array is undefined.
  const json* choices = json_member(reply, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return std::nullopt;
  const json* message = json_member((*choices)[0], "message");
  const json* content = message ? json_member(*message, "content") : nullptr;
  if (!content || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

}  // namespace

std::string memory_summary_prompt(std::string_view file_content) {
  std::string out(kInstruction);
  out.append(file_content);
  // The opening fence is the tail of kInstruction, so the two must change together. The newline is
  // added even after content that already ends with one.
  out.append("\n```");
  return out;
}

std::string memory_summary_body(const std::string& model, std::string_view file_content) {
  json message = json::object();
  message["role"] = "user";
  message["content"] = memory_summary_prompt(file_content);
  json body = json::object();
  body["model"] = model;
  // json::array keeps the single message wrapped in a list.
  body["messages"] = json::array({std::move(message)});
  body["stream"] = false;
  return dump_json(body);
}

std::string chat_completions_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/chat/completions";
}

Result<std::string> request_memory_summary(const ToolApiConfig& access,
                                           std::string_view file_content,
                                           std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.method = "POST";
  req.url = chat_completions_url(access.base_url);
  // Set explicitly: without it the client would send the body untyped.
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", "Bearer " + access.api_key}};
  req.body = memory_summary_body(access.model, file_content);
  req.timeout = timeout;
  req.max_error_body_bytes = kErrorBodyTextBytes;

  HttpResult res = http_send(req, ReplyCap::at_most(kMemorySummaryReplyMaxBytes));
  if (!res.response) {
    const std::string cause =
        res.error ? res.error->text
                  : "error sending request for url (" + http_display_url(req.url) + ")";
    return Err("请求 API 失败: " + cause);
  }
  const int status = res.response->status;
  // The status is judged before res.error, so an error reply whose body could not be read is still
  // reported as an API error.
  if (status < 200 || status > 299) {
    if (res.error) return Err("API 返回错误: Unknown error");
    return Err("API 返回错误: " + http_error_body_text(*res.response));
  }
  if (res.error) return Err("解析响应失败: " + res.error->text);
  // The false argument makes bad JSON a discarded value instead of an exception.
  json reply = json::parse(res.response->body, nullptr, false);
  if (reply.is_discarded()) return Err("解析响应失败: " + http_decode_error().text);
  auto content = reply_content(reply);
  if (!content) return Err("API 返回格式异常");
  return std::move(*content);
}

Result<std::string> summarize_memory_file(Database& db, std::string_view file_content,
                                          const std::string& tool_id,
                                          std::chrono::milliseconds timeout) {
  auto access = load_tool_api_config(db, tool_id);
  if (!access) return Err(access.error());
  return request_memory_summary(*access, file_content, timeout);
}

}  // namespace tarnwick
