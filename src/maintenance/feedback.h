#pragma once
// User feedback goes to the maker's web site as a comment on a fixed page. The
// route takes Basic authorization, so the account stays in the backend's
// settings and the page only hands over what the user typed.
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

// The page whose comments collect the feedback.
inline constexpr int kFeedbackPostId = 2177;
inline constexpr std::string_view kFeedbackAuthorName = "Tarnwick 用户";
// Sent as the author's address when the user leaves no contact.
inline constexpr std::string_view kFeedbackNoReplyEmail = "noreply@tarnwick.example";
inline constexpr std::string_view kFeedbackRoute = "/wp-json/wp/v2/comments";

struct FeedbackForm {
  std::string title;    // optional
  std::string content;  // required
  std::string contact;  // optional: an address the maker may answer
};

struct FeedbackAccount {
  std::string base_url;  // the web site, without a trailing "/"
  std::string user;
  std::string password;
};

// {author_email, author_name, content, post}: the content is "【title】\n\n"
// followed by the text when a title is given.
json feedback_comment_body(const FeedbackForm& form);

// Posts the comment. Errors: "请填写反馈内容" (nothing typed), a text naming the
// missing account settings (nothing is sent), "提交失败: " with the site's
// `message` (from the first kErrorBodyTextBytes of its error reply) or the
// status text, "网络错误，请检查连接".
Status submit_feedback(const FeedbackAccount& account, const FeedbackForm& form);

}  // namespace tarnwick
