#include "binary_parser/xml_text.h"

#include <array>
#include <utility>

namespace tarnwick {

bool XmlText::more() {
  if (done_) return false;
  if (!pull_(buf_)) done_ = true;
  return true;
}

bool XmlText::ensure(size_t end) {
  while (base_ + buf_.size() < end) {
    if (!more()) return false;
  }
  return true;
}

int XmlText::byte_at(size_t pos) {
  if (!ensure(pos + 1)) return -1;
  return static_cast<unsigned char>(buf_[pos - base_]);
}

bool XmlText::starts_with(size_t pos, std::string_view s) {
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

size_t XmlText::find_char(char c, size_t from) {
  if (absent_char_ == static_cast<unsigned char>(c) && from >= absent_from_) return npos;
  size_t scan = from;
  for (;;) {
    if (scan < base_ + buf_.size()) {
      size_t at = buf_.find(c, scan - base_);
      if (at != std::string::npos) return at + base_;
      scan = base_ + buf_.size();
    }
    if (!more()) {
      absent_char_ = static_cast<unsigned char>(c);
      absent_from_ = from;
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
