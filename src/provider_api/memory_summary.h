#pragma once
// Asks the model of a tool's active provider to restructure a memory file's
// text. One non-streaming chat completion; nothing is stored, the file itself
// is not touched, and neither the request nor the reply is logged.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "db/tools.h"

namespace tarnwick {

class Database;

inline constexpr std::chrono::milliseconds kMemorySummaryTimeout{60000};
// A rewritten memory file is a few KiB; a reply past this is refused unread.
inline constexpr size_t kMemorySummaryReplyMaxBytes = 4u << 20;

// The one user message: the fixed instruction with the content fenced by ```.
std::string memory_summary_prompt(std::string_view file_content);

// Compact JSON, members in byte order: messages, model, stream.
std::string memory_summary_body(const std::string& model, std::string_view file_content);

// Every trailing "/" removed, then "/chat/completions".
std::string chat_completions_url(std::string_view base_url);

// With access already resolved.
Result<std::string> request_memory_summary(
    const ToolApiConfig& access, std::string_view file_content,
    std::chrono::milliseconds timeout = kMemorySummaryTimeout);

// The command's operation: the access from load_tool_api_config, then the request.
Result<std::string> summarize_memory_file(
    Database& db, std::string_view file_content, const std::string& tool_id,
    std::chrono::milliseconds timeout = kMemorySummaryTimeout);

}  // namespace tarnwick
