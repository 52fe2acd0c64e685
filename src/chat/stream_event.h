#pragma once
// What a turn reads of one streamed event, taken straight from the parser's
// events: the first choice's content and function names, and the usage counts.
// Nothing else of the value is built, so an event costs about its own size
// however it nests, where a whole tree of a 16 MiB "[[[[…" would take 80 times
// that. A member named twice counts as its last occurrence, as in a parsed
// tree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// No event of a provider nests anywhere near this; past it the event is
// refused like one that is not JSON.
inline constexpr size_t kStreamEventMaxDepth = 64;
// Function calls kept of one event; a provider sends one or a few at a time.
inline constexpr size_t kStreamEventMaxCalls = 256;

struct StreamEvent {
  // choices[0].delta.content, when it is a string.
  std::optional<std::string> content;
  // choices[0].delta.tool_calls[*].function.name, each that is a string, in
  // order, at most kStreamEventMaxCalls.
  std::vector<std::string> function_names;
  // usage.prompt_tokens, completion_tokens, total_tokens, each when it is an
  // integer that fits 64 signed bits.
  std::optional<int64_t> prompt_tokens;
  std::optional<int64_t> completion_tokens;
  std::optional<int64_t> total_tokens;
  bool operator==(const StreamEvent&) const = default;
};

enum class StreamEventPart { Everything, UsageOnly };

// Null when the payload is not one JSON value (white space around it
// allowed) or nests deeper than kStreamEventMaxDepth. With UsageOnly the
// content and the calls are read past, not kept.
std::optional<StreamEvent> read_stream_event(std::string_view payload,
                                             StreamEventPart part = StreamEventPart::Everything);

}  // namespace tarnwick
