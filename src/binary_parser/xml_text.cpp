#include "binary_parser/xml_text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnwick {

namespace {
thread_local size_t g_high_water = 0;
}  // namespace

size_t xml_text_high_water() { return g_high_water; }
void reset_xml_text_high_water() { g_high_water = 0; }

bool XmlText::more() {
  if (done_) return false;
  if (!pull_(buf_)) done_ = true;
  g_high_water = std::max(g_high_water, buf_.size());
  return true;
}

bool XmlText::ensure(size_t end) {
  while (base_ + buf_.size() < end) {
    if (!more()) return false;
  }
  return true;
}

int XmlText::byte_at_pulling(size_t pos) {
  if (!ensure(pos + 1)) return -1;
  return static_cast<unsigned char>(buf_[pos - base_]);
}

bool XmlText::starts_with_pulling(size_t pos, std::string_view s) {
  if (!ensure(pos + s.size())) return false;
  return std::string_view(buf_).substr(pos - base_, s.size()) == s;
}

size_t XmlText::find(std::string_view needle, size_t from) {
  size_t scan = from;
  for (;;) {
    if (scan < base_ + buf_.size()) {
      size_t at = buf_.find(needle, scan - base_);
      if (at != std::string::npos) return at + base_;
    }
    // A match may straddle the piece that arrives next.
    size_t have = base_ + buf_.size();
    scan = have >= needle.size() ? std::max(from, have - needle.size() + 1) : from;
    if (!more()) return npos;
  }
}

void XmlText::end_at(size_t pos) {
  if (pos >= base_ && pos - base_ < buf_.size()) buf_.resize(pos - base_);
  done_ = true;
}

size_t XmlText::find_char(char c, size_t from, bool drop) {
  if (absent_char_ == static_cast<unsigned char>(c) && from >= absent_from_) return npos;
  size_t scan = from;
  for (;;) {
    if (scan < base_ + buf_.size()) {
      size_t at = buf_.find(c, scan - base_);
      if (at != std::string::npos) at += base_;
      // Where the pieces happen to end must not decide: a tag too long is
      // refused whether its end came in the same piece or never.
      if (!drop && (at == std::string::npos || at - from > kMaxTagBytes) &&
          base_ + buf_.size() - from > kMaxTagBytes) {
        end_at(from);
        return npos;
      }
      if (at != std::string::npos) return at;
      scan = base_ + buf_.size();
    }
    if (drop) release(scan);
    if (!more()) {
      absent_char_ = static_cast<unsigned char>(c);
      absent_from_ = from;
      return npos;
    }
  }
}

size_t XmlText::find_held(std::string_view needle, size_t from) const {
  if (from < base_) return npos;
  size_t at = buf_.find(needle, from - base_);
  return at == std::string::npos ? npos : at + base_;
}

size_t XmlText::stream_until(std::string_view needle, size_t from,
                             const std::function<void(std::string_view)>& sink) {
  size_t fed = from;
  for (;;) {
    size_t have = base_ + buf_.size();
    if (fed < have) {
      size_t at = buf_.find(needle, fed - base_);
      if (at != std::string::npos) {
        at += base_;
        if (at > fed) sink(view(fed, at));
        return at;
      }
      // The last needle.size() - 1 bytes may begin a match that the next piece ends.
      size_t safe = have >= needle.size() ? std::max(fed, have - needle.size() + 1) : fed;
      if (safe > fed) {
        sink(view(fed, safe));
        fed = safe;
      }
      release(fed);
    }
    if (!more()) {
      size_t end = base_ + buf_.size();
      if (end > fed) sink(view(fed, end));
      return npos;
    }
  }
}

size_t XmlText::end() {
  while (more()) {
  }
  return base_ + buf_.size();
}

void XmlText::release(size_t pos) {
  // Dropping costs a move of what is left, so only drop in large steps.
  if (pos <= base_ || pos - base_ < (1u << 20)) return;
  size_t n = std::min(pos - base_, buf_.size());
  buf_.erase(0, n);
  base_ += n;
}

namespace {

// The longest text unescape_xml_entities turns into one character in its
// passes: "&amp;quot;". Every replacement starts at the only "&" of its text.
constexpr size_t kLongestEntity = 10;

}  // namespace

void PieceDecoder::emit(std::string_view s) {
  if (s.empty()) return;
  if (unescape_ && s.find('&') != std::string_view::npos) {
    out_(unescape_xml_entities(s));
  } else {
    out_(s);
  }
}

void PieceDecoder::feed(std::string_view piece) {
  carry_.append(piece);
  size_t hold = carry_.size();
  // A character the next piece completes.
  for (size_t back = 1; back <= 3 && back <= carry_.size(); ++back) {
    auto c = static_cast<unsigned char>(carry_[carry_.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) hold = carry_.size() - back;
    break;
  }
  // An entity the next piece may complete: it can only begin at the last "&".
  if (unescape_) {
    size_t amp = carry_.rfind('&');
    if (amp != std::string::npos && carry_.size() - amp < kLongestEntity)
      hold = std::min(hold, amp);
  }
  emit(std::string_view(carry_).substr(0, hold));
  carry_.erase(0, hold);
}

void PieceDecoder::finish() {
  emit(carry_);
  carry_.clear();
}

std::string unescape_xml_entities(std::string_view s) {
  std::string out(s);
  if (out.find('&') == std::string::npos) return out;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEntities{{
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&apos;", "'"},
      {"&#10;", "\n"},
      {"&#13;", "\r"},
  }};
  for (const auto& [from, to] : kEntities) {
    size_t at = out.find(from);
    if (at == std::string::npos) continue;
    std::string next;
    next.reserve(out.size());
    size_t prev = 0;
    while (at != std::string::npos) {
      next.append(out, prev, at - prev);
      next.append(to);
      prev = at + from.size();
      at = out.find(from, prev);
    }
    next.append(out, prev, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace tarnwick
