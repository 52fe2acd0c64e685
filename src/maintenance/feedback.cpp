#include "maintenance/feedback.h"

#include <chrono>

#include "common/base64.h"
#include "common/http.h"
#include "common/utf8.h"

namespace tarnwick {

json feedback_comment_body(const FeedbackForm& form) {
  std::string title = trim_unicode(form.title);
  std::string contact = trim_unicode(form.contact);
  json body = json::object();
  body["post"] = kFeedbackPostId;
  body["author_name"] = std::string(kFeedbackAuthorName);
  body["author_email"] = contact.empty() ? std::string(kFeedbackNoReplyEmail) : contact;
  body["content"] = title.empty() ? form.content : "【" + title + "】\n\n" + form.content;
  return body;
}

namespace {

// The site's own words when it sends a WordPress error object, else the
// status line's phrase, as a browser's statusText would give it.
std::string failure_reason(const HttpResponse& r) {
  // A message cut short is no JSON object: the status text stands in.
  json parsed = json::parse(http_error_body_text(r), nullptr, false);
  if (parsed.is_object()) {
    auto it = parsed.find("message");
    if (it != parsed.end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
  }
  return http_reason_phrase(r.status);
}

}  // namespace

Status submit_feedback(const FeedbackAccount& account, const FeedbackForm& form) {
  if (trim_unicode(form.content).empty()) return Err("请填写反馈内容");
  if (account.user.empty() || account.password.empty())
    return Err("反馈账号未配置：请先设置 feedback_user 和 feedback_password");

  HttpRequest req;
  req.method = "POST";
  req.url = account.base_url + std::string(kFeedbackRoute);
  req.headers = {
      {"Content-Type", "application/json"},
      {"Authorization", "Basic " + base64_encode(account.user + ":" + account.password)}};
  req.body = feedback_comment_body(form).dump(-1, ' ', false, json::error_handler_t::replace);
  req.timeout = std::chrono::seconds(20);
  req.connect_timeout = std::chrono::seconds(10);
  // The credentials must not follow a redirect to wherever it points.
  req.max_redirects = 0;
  req.user_agent = "Tarnwick/1.0";
  req.max_error_body_bytes = kErrorBodyTextBytes;

  // Only the status is read of a success (an error reply's text is bounded above).
  HttpResult res = http_send(req, ReplyCap::at_most(0));
  if (!res.response) return Err("网络错误，请检查连接");
  const HttpResponse& r = *res.response;
  // A success status means the comment is stored; its body is never read, so
  // nothing that befalls the body (its size, a cut) may send the user to
  // submit it again.
  if (r.status >= 200 && r.status < 300) return {};
  return Err("提交失败: " + failure_reason(r));
}

}  // namespace tarnwick
