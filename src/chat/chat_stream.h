#pragma once
// One streamed chat turn: the answer's bytes in, events and skill calls out.
// ChatStreamProcessor is the pure half (no network, no store); run_chat_stream
// wires it to the provider, the store and the window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "chat/chat_request.h"
#include "chat/skill_markers.h"
#include "chat/sse.h"
#include "chat/stream_event.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "common/utf8.h"

namespace tarnwick {

class Database;

struct ChatUsage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;
  bool operator==(const ChatUsage&) const = default;
};

// What a turn keeps of an answer: the reply is held, sent to the page again
// with every event, stored, and read back whole when its session opens. Past
// it the answer is cut where a character ends and the note is put where the
// cut is; the rest of the stream is read for its usage alone, an event at a
// time, until it ends or the turn's time limit does.
inline constexpr size_t kAnswerMaxBytes = size_t{8} << 20;
inline constexpr std::string_view kAnswerCutNote = "\n\n[… 回答过长，已在 8 MiB 处截断]";

struct ChatStreamHooks {
  // After every content piece: the whole answer so far, its skill markers
  // removed, not the piece that just arrived.
  std::function<void(const std::string& answer)> on_answer_so_far;
  // A skill the answer names, by marker or by function call: each distinct
  // name once per turn (a repeat within the log's five seconds would not be
  // stored anyway, and an answer names its skills again and again), and no
  // more names in all than an answer's bytes.
  std::function<void(const std::string& skill)> on_skill_call;
  // Each payload that parses as JSON, as received.
  std::function<void(std::string_view payload)> on_payload;
};

class ChatStreamProcessor {
 public:
  // `tool_slugs`: function name -> slug of the tools that were sent.
  explicit ChatStreamProcessor(ChatStreamHooks hooks,
                               std::map<std::string, std::string> tool_slugs = {});
  ChatStreamProcessor(const ChatStreamProcessor&) = delete;
  ChatStreamProcessor& operator=(const ChatStreamProcessor&) = delete;

  // Body bytes, cut anywhere (inside a UTF-8 character or a line end too).
  // Nothing more is read once stopped().
  void feed(std::string_view bytes);
  // The body has ended.
  void finish();

  // The answer reached kAnswerMaxBytes: the reply is complete as it stands,
  // and what follows is read for its usage alone.
  bool answer_cut() const { return answer_cut_; }
  // Why the rest of the body cannot be read (the event stream's own bound).
  const std::optional<std::string>& failure() const { return sse_.failure(); }
  // What follows is not read.
  bool stopped() const { return sse_.failure().has_value(); }

  // Every content text in order, markers kept.
  const std::string& reply() const { return reply_; }
  // The reply handed over, once the turn is done with the processor.
  std::string take_reply() { return std::move(reply_); }
  const ChatUsage& usage() const { return usage_; }

 private:
  void handle_event(const std::string& data);
  void handle_content(const std::string& content);
  void call_skill(const std::string& skill);
  void handle_usage(const StreamEvent& event);
  std::string skill_for_function(const std::string& name) const;

  ChatStreamHooks hooks_;
  std::map<std::string, std::string> tool_slugs_;
  Utf8Carry utf8_;
  SseReader sse_;
  SkillMarkerScanner markers_;
  size_t markers_called_ = 0;  // of markers_.names()
  std::unordered_set<std::string> called_;
  size_t called_bytes_ = 0;
  std::string reply_;
  bool answer_cut_ = false;
  ChatUsage usage_;
};

using ChatEmit = std::function<void(const std::string& event, const ojson& payload)>;

struct ChatServices {
  // The skills folder's entries; unset or failing: the turn has no skills.
  std::function<Result<std::vector<ChatSkill>>()> installed_skills;
  // Records the skill calls found in one piece of the body (tool id, the
  // skills, each named once in a turn); must not block the stream.
  std::function<void(const std::string& tool_id, std::vector<std::string> skills)>
      record_skill_calls;
  // Where the payload trace goes; unset: "tarnwick_stream_debug.log" in the
  // per-user temporary folder.
  std::function<void(std::string_view payload)> stream_log;
  // Limit for the whole exchange, the streamed body included.
  std::chrono::milliseconds timeout{120000};
  const Clock* clock = nullptr;  // null: the system clock
};

// The failure texts of a turn that is announced with chat_error.
inline constexpr const char* kRequestFailedPrefix = "请求 API 失败: ";
inline constexpr const char* kApiErrorPrefix = "API 返回错误: ";
inline constexpr const char* kReadFailedPrefix = "读取流失败: ";

// One turn: stores the user's message, sends the session's history to the
// tool's active provider, streams the answer as chat_token events (paced by
// kAnswerPace, the newest when the body ends), stores the reply and its usage,
// then emits chat-finished and chat_done.
Status run_chat_stream(const ChatEmit& emit, Database& db, const std::string& session_id,
                       const std::string& tool_id, const std::string& new_message,
                       const ChatServices& services);

}  // namespace tarnwick
