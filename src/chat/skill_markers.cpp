#include "chat/skill_markers.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr std::string_view kOpen = "<skill:";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

enum class Attempt { Marker, Open, NoMarker };

// At a "<": a whole marker (its length and name set), a prefix that the next
// piece may complete, or no marker at all.
Attempt try_marker(std::string_view s, size_t at, size_t& length, std::string_view& name) {
  const std::string_view rest = s.substr(at);
  const size_t head = std::min(rest.size(), kOpen.size());
  if (rest.substr(0, head) != kOpen.substr(0, head)) return Attempt::NoMarker;
  if (rest.size() < kOpen.size()) return Attempt::Open;
  size_t i = kOpen.size();
  while (i < rest.size() && is_name_char(rest[i])) ++i;
  if (i == rest.size()) return Attempt::Open;
  if (rest[i] != '>' || i == kOpen.size()) return Attempt::NoMarker;
  length = i + 1;
  name = rest.substr(kOpen.size(), i - kOpen.size());
  return Attempt::Marker;
}

}  // namespace

void SkillMarkerScanner::found(std::string_view name) {
  if (seen_.emplace(name).second) names_.emplace_back(name);
}

void SkillMarkerScanner::append(std::string_view piece) {
  if (piece.empty()) return;
  if (tail_begin_ == std::string::npos) {
    scan(piece);
    return;
  }
  const size_t tail_size = text_.size() - tail_begin_;
  if (tail_size >= kOpen.size()) {
    // Inside the name: only the new piece needs looking at, however long the
    // name has grown.
    size_t i = 0;
    while (i < piece.size() && is_name_char(piece[i])) ++i;
    if (i == piece.size()) {
      text_.append(piece);
      return;
    }
    if (piece[i] == '>' && tail_size + i > kOpen.size()) {
      std::string name = text_.substr(tail_begin_ + kOpen.size());
      name.append(piece.substr(0, i));
      text_.resize(tail_begin_);
      tail_begin_ = std::string::npos;
      found(name);
      scan(piece.substr(i + 1));
      return;
    }
    // Not a marker after all; the tail holds no "<" past its first byte, so
    // it is settled as it stands.
    tail_begin_ = std::string::npos;
    text_.append(piece.substr(0, i));
    scan(piece.substr(i));
    return;
  }
  // A short prefix such as "<sk": rescan it together with the piece.
  std::string s = text_.substr(tail_begin_);
  s.append(piece);
  text_.resize(tail_begin_);
  tail_begin_ = std::string::npos;
  scan(s);
}

void SkillMarkerScanner::scan(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t lt = s.find('<', pos);
    if (lt == std::string_view::npos) {
      text_.append(s.substr(pos));
      return;
    }
    text_.append(s.substr(pos, lt - pos));
    size_t length = 0;
    std::string_view name;
    switch (try_marker(s, lt, length, name)) {
      case Attempt::Marker:
        found(name);
        pos = lt + length;
        break;
      case Attempt::Open:
        tail_begin_ = text_.size();
        text_.append(s.substr(lt));
        return;
      case Attempt::NoMarker:
        text_ += '<';
        pos = lt + 1;
        break;
    }
  }
}

std::string strip_skill_markers(std::string_view text, std::vector<std::string>* names) {
  SkillMarkerScanner scanner;
  scanner.append(text);
  if (names) *names = scanner.names();
  return scanner.cleaned();
}

}  // namespace tarnwick
