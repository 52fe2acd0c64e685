#pragma once
// Server-sent events read by lines, as the event-stream format defines them:
// LF, CRLF and lone CR all end a line (also when a CRLF is split between two
// pieces), "data:" takes an optional single space, several data lines of one
// event are joined by LF, other fields and comments are passed over, and a
// last event without its blank line still counts when the stream ends. One
// byte-order mark at the very start of the stream is dropped (also when its
// bytes arrive in different pieces); one anywhere else is text.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// A line, or the data of one event, past this fails the stream: the reader
// holds either whole until it ends, and a provider could send one without end.
inline constexpr size_t kSseMaxLineBytes = size_t{16} << 20;

class SseReader {
 public:
  // Called with each event's data, in order.
  using OnData = std::function<void(const std::string& data)>;
  explicit SseReader(OnData on_data) : on_data_(std::move(on_data)) {}

  // Decoded text, cut anywhere.
  void feed(std::string_view text);
  // The end of the stream: a pending line and a pending event are handled.
  void finish();

  // Why the stream can no longer be read (a line or an event past
  // kSseMaxLineBytes); nothing more is read or handed on once it is set.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  void feed_lines(std::string_view text);
  void line(std::string_view l);
  void dispatch();
  void fail(std::string_view what);

  OnData on_data_;
  std::string partial_;  // the current line, not yet ended
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;  // the last piece ended in CR: a leading LF belongs to it
  bool at_start_ = true;   // nothing but a part of the byte-order mark seen yet
  size_t mark_seen_ = 0;   // bytes of the mark seen
  std::optional<std::string> failure_;
};

}  // namespace tarnwick
