#include "chat/chat_stream.h"

#include <optional>
#include <utility>

#include "chat/answer_pacer.h"
#include "chat/stream_event.h"
#include "common/ascii.h"
#include "common/debug_log.h"
#include "common/http.h"
#include "common/temp_dir.h"
#include "db/chat.h"
#include "db/tools.h"
#include "db/usage.h"

namespace tarnwick {

namespace {

constexpr std::string_view kDone = "[DONE]";
constexpr const char* kStreamLogName = "tarnwick_stream_debug.log";
// The trace lives in the runtime folder, often a small tmpfs, and takes in
// whatever a provider sends: ordinary payloads are a few hundred bytes, so
// these bounds keep every line of ordinary turns while a hostile one can fill
// no more than about 16 MiB.
constexpr LogLimits kStreamLogLimits{8u << 20, 64u << 10};

struct PreparedTurn {
  ToolApiConfig access;
  ChatRequest request;
};

// Stores the user's message and builds the request from the whole session,
// that message included.
Result<PreparedTurn> prepare_turn(Database& db, const std::string& session_id,
                                  const std::string& tool_id, const std::string& new_message,
                                  const ChatServices& services, const Clock& clock) {
  auto access = load_tool_api_config(db, tool_id);
  if (!access) return Err(access.error());

  auto stored = add_chat_message(db, session_id, "user", new_message, clock);
  if (!stored) return Err(stored.error());

  std::vector<ChatSkill> skills;
  if (services.installed_skills) {
    auto listed = services.installed_skills();
    if (listed) skills = std::move(*listed);
  }

  auto history = get_chat_messages(db, session_id);
  if (!history) return Err(history.error());

  ChatRequest request = build_chat_request(access->model, skills, *history);
  return PreparedTurn{std::move(*access), std::move(request)};
}

std::function<void(std::string_view)> stream_log_of(const ChatServices& services) {
  if (services.stream_log) return services.stream_log;
  const auto file = per_user_temp_dir() / kStreamLogName;
  return [file](std::string_view payload) { append_log_line(file, payload, kStreamLogLimits); };
}

// A failed exchange: the failure text's prefix and the cause the page is shown.
struct ExchangeFailure {
  const char* prefix;
  std::string cause;
};

// Sends the request and streams a successful answer into the processor, to
// its end.
std::optional<ExchangeFailure> exchange(const ToolApiConfig& access, std::string body,
                                        std::chrono::milliseconds timeout,
                                        ChatStreamProcessor& processor, AnswerPacer& pacer,
                                        const std::function<void()>& after_piece) {
  bool success_status = false;
  std::string error_body;
  HttpRequest req;
  req.method = "POST";
  req.url = chat_completions_endpoint(access.base_url);
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", "Bearer " + access.api_key}};
  req.body = std::move(body);
  req.timeout = timeout;
  // An error reply only becomes the text of a message: its start is enough.
  req.max_error_body_bytes = kErrorBodyTextBytes;
  req.on_head = [&](const HttpResponse& head) {
    success_status = head.status >= 200 && head.status <= 299;
    return true;
  };
  req.on_body = [&](std::string_view piece) {
    if (success_status) {
      processor.feed(piece);
      after_piece();
      return !processor.stopped();
    }
    error_body.append(piece);
    return true;
  };

  req.on_progress = [&] { pacer.tick(); };

  // Read piece by piece, and the processor bounds what it keeps: a stream's
  // length says little about its answer's (every token comes in an event of
  // its own).
  HttpResult res = http_send(req, ReplyCap::unbounded_stream());
  // Whatever ended the body, the page gets the newest answer before the
  // event that closes the turn.
  if (success_status) pacer.flush();
  if (!res.response) {
    std::string cause = res.error
                            ? res.error->text
                            : "error sending request for url (" + http_display_url(req.url) + ")";
    return ExchangeFailure{kRequestFailedPrefix, std::move(cause)};
  }
  if (!success_status) {
    if (res.error) return ExchangeFailure{kApiErrorPrefix, "Unknown error"};
    res.response->body = std::move(error_body);
    return ExchangeFailure{kApiErrorPrefix, http_error_body_text(*res.response)};
  }
  // A cut answer is whole as it stands: what ends the read of the rest (the
  // time limit, a line past its bound, a broken connection) only ends the
  // search for its counts.
  if (processor.answer_cut()) {
    if (!res.error && !processor.failure()) processor.finish();
    after_piece();
    return std::nullopt;
  }
  if (processor.failure()) return ExchangeFailure{kReadFailedPrefix, *processor.failure()};
  if (res.error) return ExchangeFailure{kReadFailedPrefix, res.error->text};
  processor.finish();
  after_piece();
  pacer.flush();
  return std::nullopt;
}

// Stores the answer and, when the provider counted them, its tokens.
Status record_turn(Database& db, const std::string& session_id, const std::string& tool_id,
                   const std::string& model, const ChatStreamProcessor& processor,
                   const Clock& clock) {
  auto saved = add_chat_message(db, session_id, "assistant", processor.reply(), clock);
  if (!saved) return Err(saved.error());
  const ChatUsage& usage = processor.usage();
  if (usage.total_tokens >= 1) {
    (void)log_token_usage(db, tool_id, session_id, model, usage.prompt_tokens,
                          usage.completion_tokens, usage.total_tokens);
  }
  return {};
}

}  // namespace

ChatStreamProcessor::ChatStreamProcessor(ChatStreamHooks hooks,
                                         std::map<std::string, std::string> tool_slugs)
    : hooks_(std::move(hooks)),
      tool_slugs_(std::move(tool_slugs)),
      sse_([this](const std::string& data) { handle_event(data); }) {}

void ChatStreamProcessor::feed(std::string_view bytes) {
  if (stopped()) return;
  sse_.feed(utf8_.feed(bytes));
}

void ChatStreamProcessor::finish() {
  if (stopped()) return;
  sse_.feed(utf8_.finish());
  sse_.finish();
}

void ChatStreamProcessor::handle_event(const std::string& data) {
  // The end marker closes nothing by itself: the turn ends with the body, and
  // what follows the marker is read like any other event, however the network
  // happened to cut the pieces.
  if (data == kDone) return;
  // Past the cut only the counts are read: the provider reports them at the
  // end, and the turn records them as for any other answer.
  if (answer_cut_) {
    if (auto event = read_stream_event(data, StreamEventPart::UsageOnly)) handle_usage(*event);
    return;
  }
  auto event = read_stream_event(data);
  if (!event) return;
  if (hooks_.on_payload) hooks_.on_payload(data);
  if (event->content) handle_content(*event->content);
  for (const auto& name : event->function_names) call_skill(skill_for_function(name));
  handle_usage(*event);
}

void ChatStreamProcessor::handle_content(const std::string& content) {
  std::string_view piece = content;
  if (reply_.size() + piece.size() > kAnswerMaxBytes) {
    size_t keep = kAnswerMaxBytes - reply_.size();
    // The content is decoded JSON text, so valid UTF-8: back up to a lead byte.
    while (keep > 0 && (static_cast<unsigned char>(piece[keep]) & 0xC0) == 0x80) --keep;
    piece = piece.substr(0, keep);
    answer_cut_ = true;
  }
  reply_.append(piece);
  markers_.append(piece);
  if (answer_cut_) {
    reply_.append(kAnswerCutNote);
    markers_.append(kAnswerCutNote);
  }
  const auto& names = markers_.names();
  for (; markers_called_ < names.size(); ++markers_called_) call_skill(names[markers_called_]);
  if (hooks_.on_answer_so_far) hooks_.on_answer_so_far(markers_.cleaned());
}

void ChatStreamProcessor::call_skill(const std::string& skill) {
  if (!hooks_.on_skill_call || called_bytes_ + skill.size() > kAnswerMaxBytes) return;
  if (!called_.insert(skill).second) return;
  called_bytes_ += skill.size();
  hooks_.on_skill_call(skill);
}

std::string ChatStreamProcessor::skill_for_function(const std::string& name) const {
  if (auto it = tool_slugs_.find(name); it != tool_slugs_.end()) return it->second;
  std::string_view rest = name;
  if (rest.starts_with("skill_")) rest.remove_prefix(6);
  std::string out(rest);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

void ChatStreamProcessor::handle_usage(const StreamEvent& event) {
  if (event.prompt_tokens) usage_.prompt_tokens = *event.prompt_tokens;
  if (event.completion_tokens) usage_.completion_tokens = *event.completion_tokens;
  if (event.total_tokens) usage_.total_tokens = *event.total_tokens;
}

Status run_chat_stream(const ChatEmit& emit, Database& db, const std::string& session_id,
                       const std::string& tool_id, const std::string& new_message,
                       const ChatServices& services) {
  const Clock& clock = services.clock ? *services.clock : system_clock();
  auto announce = [&](const std::string& event, ojson payload) {
    if (emit) emit(event, payload);
  };

  auto turn = prepare_turn(db, session_id, tool_id, new_message, services, clock);
  if (!turn) return Err(turn.error());

  auto fail = [&](const char* prefix, const std::string& cause) -> Status {
    announce("chat_error", ojson{{"error", cause}});
    return Err(prefix + cause);
  };
  // A key that could split the header fails before any header text holds it.
  if (!is_field_value(turn->access.api_key)) return fail(kRequestFailedPrefix, "builder error");

  // The processor's own answer text, which lives as long as the processor.
  const std::string* answer_so_far = nullptr;
  AnswerPacer pacer(clock, kAnswerPace, [&] {
    announce("chat_token", ojson{{"content", *answer_so_far}});
  });
  ChatStreamHooks hooks;
  hooks.on_answer_so_far = [&](const std::string& answer) {
    answer_so_far = &answer;
    pacer.changed(answer.size());
  };
  // The skills a piece names go to the recorder together, which stores them
  // under one hold of the store.
  std::vector<std::string> named;
  hooks.on_skill_call = [&](const std::string& skill) { named.push_back(skill); };
  auto record_named = [&] {
    if (named.empty()) return;
    if (services.record_skill_calls) services.record_skill_calls(tool_id, std::move(named));
    named.clear();
  };
  hooks.on_payload = stream_log_of(services);
  ChatStreamProcessor processor(std::move(hooks), std::move(turn->request.tool_slugs));

  if (auto failed = exchange(turn->access, std::move(turn->request.body), services.timeout,
                             processor, pacer, record_named))
    return fail(failed->prefix, failed->cause);

  if (auto st = record_turn(db, session_id, tool_id, turn->access.model, processor, clock); !st)
    return st;
  announce("chat-finished", ojson{{"tool_id", tool_id}});
  // The last event carries the reply itself rather than one more copy of it.
  ojson done = ojson::object();
  done["content"] = processor.take_reply();
  announce("chat_done", std::move(done));
  return {};
}

}  // namespace tarnwick
