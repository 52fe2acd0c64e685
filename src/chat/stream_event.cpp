/*
 * Reads one JSON payload through nlohmann's SAX callbacks and keeps just the few values a
 * StreamEvent has room for. A stack of frames mirrors the open objects and arrays; key notes in
 * the top frame what the coming member means, and begin_value turns that into a slot when the
 * value starts, clearing what an earlier occurrence left. A value callback must therefore call
 * begin_value exactly once, even for a value it ignores. A callback that returns false ends the
 * parse, and read_stream_event then gives null.
 */
#include "chat/stream_event.h"

#include <limits>
#include <utility>

#include "common/json.h"

namespace tarnwick {

namespace {

// Where a value sits, as far as a turn cares; everything else is Other.
enum class Slot {
  Other,
  Root,
  Choices,
  Choice,
  Delta,
  Content,
  Calls,
  Call,
  Function,
  Name,
  Usage,
  Prompt,
  Completion,
  Total,
};

class EventReader : public nlohmann::json_sax<json> {
 public:
  explicit EventReader(StreamEventPart part) : usage_only_(part == StreamEventPart::UsageOnly) {}

  StreamEvent event;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t v) override { return count(v); }
  // The parser reports non-negative integers here and negative ones through number_integer. A
  // value above 9223372036854775807 goes to scalar, so it still clears an earlier count but stores
  // none.
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return scalar();
    return count(static_cast<int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& v) override {
    const Slot s = begin_value();
    if (s == Slot::Content && !usage_only_) event.content = std::move(v);
    if (s == Slot::Name) name_ = std::move(v);
    return true;
  }

  bool start_object(std::size_t) override {
    const Slot s = begin_value();
    Slot role = Slot::Other;
    // A slot that expects an array or a scalar gets Other here, so with "choices": {...} nothing
    // below is taken for a choice.
    if (s == Slot::Root || s == Slot::Choice || s == Slot::Delta || s == Slot::Call ||
        s == Slot::Function || s == Slot::Usage)
      role = s;
    return open(role);
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.next = member_slot(f.role, k);
    return true;
  }
  bool end_object() override {
    const Slot role = frames_.back().role;
    frames_.pop_back();
    // The name is added when the call closes, because a later "function" or "name" member can
    // still replace it. Names past the limit are dropped without failing the parse.
    if (role == Slot::Call && name_ && event.function_names.size() < kStreamEventMaxCalls)
      event.function_names.push_back(std::move(*name_));
    return true;
  }
  bool start_array(std::size_t) override {
    const Slot s = begin_value();
    return open(s == Slot::Choices || s == Slot::Calls ? s : Slot::Other);
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    Slot role;
    Slot next = Slot::Other;  // an object's: the slot of the member whose key came last
    size_t index = 0;         // an array's: the next element's
  };

  Slot member_slot(Slot parent, const std::string& k) const {
    switch (parent) {
      case Slot::Root:
        if (k == "choices") return Slot::Choices;
        if (k == "usage") return Slot::Usage;
        break;
      case Slot::Choice:
        if (k == "delta") return Slot::Delta;
        break;
      case Slot::Delta:
        if (k == "content") return Slot::Content;
        if (k == "tool_calls") return Slot::Calls;
        break;
      case Slot::Call:
        if (k == "function") return Slot::Function;
        break;
      case Slot::Function:
        if (k == "name") return Slot::Name;
        break;
      case Slot::Usage:
        if (k == "prompt_tokens") return Slot::Prompt;
        if (k == "completion_tokens") return Slot::Completion;
        if (k == "total_tokens") return Slot::Total;
        break;
      default:
        break;
    }
    return Slot::Other;
  }

  // The slot the value now beginning fills. A member met again replaces what
  // its earlier occurrence gave, whatever the new value turns out to be.
  Slot begin_value() {
    Slot s = Slot::Root;
    if (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.role == Slot::Choices) {
        // Elements from index 1 on become Other, and member_slot maps members under Other to
        // Other, so the later choices add nothing.
        s = f.index == 0 ? Slot::Choice : Slot::Other;
      } else if (f.role == Slot::Calls) {
        s = Slot::Call;
      } else {
        s = f.next;
      }
      ++f.index;
    }
    // The clearing comes before the value's type is known:
    // {"usage":{"total_tokens":5},"usage":null} ends with no total, because the second "usage"
    // resets the 5.
    switch (s) {
      case Slot::Choices:
      case Slot::Delta:
        event.content.reset();
        event.function_names.clear();
        break;
      case Slot::Content:
        event.content.reset();
        break;
      case Slot::Calls:
        event.function_names.clear();
        break;
      case Slot::Call:
      case Slot::Function:
      case Slot::Name:
        name_.reset();
        break;
      case Slot::Usage:
        event.prompt_tokens.reset();
        event.completion_tokens.reset();
        event.total_tokens.reset();
        break;
      case Slot::Prompt:
        event.prompt_tokens.reset();
        break;
      case Slot::Completion:
        event.completion_tokens.reset();
        break;
      case Slot::Total:
        event.total_tokens.reset();
        break;
      default:
        break;
    }
    // With the array itself marked Other, the names below it never reach name_; the resets above
    // have still run.
    if (usage_only_ && (s == Slot::Calls || s == Slot::Call)) return Slot::Other;
    return s;
  }

  bool open(Slot role) {
    // The 64th nested container is accepted and the 65th stops the parse, which also bounds
    // frames_.
    if (frames_.size() >= kStreamEventMaxDepth) return false;
    frames_.push_back(Frame{role});
    return true;
  }

  bool scalar() {
    begin_value();
    return true;
  }

  bool count(int64_t v) {
    switch (begin_value()) {
      case Slot::Prompt:
        event.prompt_tokens = v;
        break;
      case Slot::Completion:
        event.completion_tokens = v;
        break;
      case Slot::Total:
        event.total_tokens = v;
        break;
      default:
        break;
    }
    return true;
  }

  bool usage_only_;
  std::vector<Frame> frames_;
  std::optional<std::string> name_;  // of the call being read
};

}  // namespace

std::optional<StreamEvent> read_stream_event(std::string_view payload, StreamEventPart part) {
  EventReader reader(part);
  // The final true is strict mode: text after the value fails the parse. A lone scalar such as 5
  // is valid JSON and yields an empty event.
  if (!json::sax_parse(payload.begin(), payload.end(), &reader, json::input_format_t::json, true))
    return std::nullopt;
  // event is a member of the reader, so without std::move it would be copied.
  return std::move(reader.event);
}

}  // namespace tarnwick
