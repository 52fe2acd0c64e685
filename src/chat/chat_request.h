#pragma once
// What one chat turn sends: the system prompt that lists the installed skills,
// one function tool per usable skill, the history as chat messages (markdown
// images with data URLs in user messages become content parts), and the body.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "db/records.h"

namespace tarnwick {

// One entry of the skills folder as the chat sees it.
struct ChatSkill {
  std::string slug;
  bool saved_only = false;  // saved, not installed: neither listed nor offered
  bool operator==(const ChatSkill&) const = default;
};

// "- slug=`<slug>`" per usable skill, in list order.
std::vector<std::string> skill_list_lines(const std::vector<ChatSkill>& skills);

// The prompt with the skill list, or the no-skills line when the list is empty.
std::string chat_system_prompt(const std::vector<std::string>& skill_lines);

// "skill_" + slug with "-" made "_".
std::string skill_function_name(std::string_view slug);

json skill_tool_definition(const ChatSkill& skill);

// False when the lower-cased name contains "lite", "mini" or "nano".
bool model_supports_tools(std::string_view model);

// Text and image parts when the content holds markdown images whose target is a
// data:image URL; otherwise the content itself as a JSON string.
json user_content_parts(std::string_view content);

// The system message, then the history oldest first.
json chat_request_messages(const std::string& system_prompt,
                           const std::vector<ChatMessage>& history);

struct ChatRequest {
  std::string body;  // compact, members sorted at every depth
  // Function name -> slug of every tool sent (empty when none were), so that a
  // call names the installed skill rather than a guess from its name.
  std::map<std::string, std::string> tool_slugs;
};

ChatRequest build_chat_request(const std::string& model, const std::vector<ChatSkill>& skills,
                               const std::vector<ChatMessage>& history);

// The base without its trailing "/"s, followed by "/chat/completions".
std::string chat_completions_endpoint(std::string_view base_url);

}  // namespace tarnwick
