/*
 * Turns pieces of text into events: feed settles a possible byte-order mark, feed_lines cuts the
 * rest into lines, line gathers the data values, and dispatch hands the joined data to the
 * callback at a blank line. partial_ and data_ carry an unfinished line and event from one call to
 * the next. finish must follow the last piece, since it flushes both.
 */
#include "chat/sse.h"

namespace tarnwick {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}

void SseReader::fail(std::string_view what) {
  failure_ = std::string(what) + "超过 " + std::to_string(kSseMaxLineBytes >> 20) + " MiB";
  partial_ = std::string();
  data_ = std::string();
  has_data_ = false;
}

void SseReader::feed(std::string_view text) {
  if (failure_) return;
  if (at_start_) {
    // The mark's bytes are held until they either make the whole mark, which
    // is dropped, or turn out to be the stream's first text.
    while (mark_seen_ < kByteOrderMark.size() && !text.empty()) {
      // For EF BB followed by "x", the two matched bytes are passed on first, taken from the
      // constant because they may have come in an earlier piece.
      if (text[0] != kByteOrderMark[mark_seen_]) {
        at_start_ = false;
        feed_lines(kByteOrderMark.substr(0, mark_seen_));
        feed_lines(text);
        return;
      }
      ++mark_seen_;
      text.remove_prefix(1);
    }
    if (mark_seen_ < kByteOrderMark.size()) return;
    at_start_ = false;
  }
  feed_lines(text);
}

void SseReader::feed_lines(std::string_view text) {
  size_t i = 0;
  if (after_cr_ && !text.empty()) {
    after_cr_ = false;
    if (text[0] == '\n') i = 1;
  }
  while (i < text.size() && !failure_) {
    const size_t end = text.find_first_of("\r\n", i);
    // Checked before appending, so partial_ never outgrows the limit: 5 bytes held and a piece
    // "ab\n" give 5 + 2 - 0 = 7.
    const size_t length = partial_.size() + (end == std::string_view::npos ? text.size() : end) - i;
    if (length > kSseMaxLineBytes) return fail("事件流的一行");
    if (end == std::string_view::npos) {
      partial_.append(text.substr(i));
      return;
    }
    if (partial_.empty()) {
      line(text.substr(i, end - i));
    } else {
      partial_.append(text.substr(i, end - i));
      line(partial_);
      partial_.clear();
    }
    i = end + 1;
    if (text[end] == '\r') {
      if (i == text.size()) {
        after_cr_ = true;
      } else if (text[i] == '\n') {
        ++i;
      }
    }
  }
}

void SseReader::finish() {
  if (failure_) return;
  if (at_start_) {
    at_start_ = false;
    feed_lines(kByteOrderMark.substr(0, mark_seen_));
  }
  if (!partial_.empty()) {
    std::string last;
    last.swap(partial_);
    line(last);
  }
  dispatch();
  after_cr_ = false;
}

void SseReader::line(std::string_view l) {
  if (l.empty()) {
    dispatch();
    return;
  }
  if (l[0] == ':') return;  // a comment
  const size_t colon = l.find(':');
  std::string_view field = l.substr(0, colon);
  if (field != "data") return;
  std::string_view value =
      colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
  if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  if (data_.size() + value.size() + (has_data_ ? 1 : 0) > kSseMaxLineBytes)
    return fail("事件流的一个事件");
  if (has_data_) data_ += '\n';
  data_.append(value);
  has_data_ = true;
}

void SseReader::dispatch() {
  // has_data_ decides, not an empty data_: a bare "data" line gives an event with an empty string,
  // while repeated blank lines give none.
  if (!has_data_) return;
  has_data_ = false;
  on_data_(data_);
  data_.clear();
}

}  // namespace tarnwick
