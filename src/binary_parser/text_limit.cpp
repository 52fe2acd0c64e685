#include "binary_parser/text_limit.h"

#include <algorithm>

#include "common/utf8.h"

namespace tarnwick {

namespace {

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Whether the sequence [i, end) is one white-space character; anything that
// does not decode counts as text.
bool space_sequence(std::string_view s, size_t i, size_t end) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = end - i;
  char32_t cp;
  if (len == 2 && (b & 0xE0) == 0xC0) {
    cp = b & 0x1F;
  } else if (len == 3 && (b & 0xF0) == 0xE0) {
    cp = b & 0x0F;
  } else if (len == 4 && (b & 0xF8) == 0xF0) {
    cp = b & 0x07;
  } else {
    return false;
  }
  for (size_t k = i + 1; k < end; ++k) {
    auto c = static_cast<unsigned char>(s[k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  return is_unicode_white_space(cp);
}

size_t sequence_length(unsigned char b) {
  return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

}  // namespace

size_t white_space_prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      ++i;
      continue;
    }
    size_t end = i + sequence_length(c);
    if (end > s.size() || !space_sequence(s, i, end)) break;
    i = end;
  }
  return i;
}

size_t white_space_suffix(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    auto c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      --end;
      continue;
    }
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    if (!space_sequence(s, start, end)) break;
    end = start;
  }
  return s.size() - end;
}

std::string cut_long_text(std::string text, std::string_view marker, bool keep_full_head) {
  if (text.size() <= kTextLimit) return text;
  std::string_view head(text.data(), kTextLimit);
  size_t cut = kTextLimit;
  if (!(keep_full_head && head.ends_with(marker))) {
    size_t at = head.rfind(marker);
    if (at != std::string_view::npos) cut = at;
  }
  // A marker early in the text (the first section's own header, one blank
  // line near the top) would keep next to nothing of it: the cut moves to the
  // last line break of the head, or to the limit itself, when that keeps more.
  if (cut < kTextLimit / 2) {
    size_t line = head.rfind('\n');
    cut = line != std::string_view::npos && line >= kTextLimit / 2 ? line : kTextLimit;
  }
  // Never leave half a character before the notice.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text.append(kTruncationNotice);
  return text;
}

void TrimmedSection::append(std::string_view piece) {
  if (piece.empty() || overflowed_) return;
  size_t lead = white_space_prefix(piece);
  if (!started_) {
    if (lead == piece.size()) return;  // leading white space is trimmed away
    piece.remove_prefix(lead);
    lead = 0;
    started_ = true;
  }
  const bool solid = lead < piece.size();
  size_t room = out_.size() < cap_ ? cap_ - out_.size() : 0;
  size_t take = std::min(room, piece.size());
  while (take < piece.size() && (static_cast<unsigned char>(piece[take]) & 0xC0) == 0x80) ++take;
  std::string_view kept = piece.substr(0, take), rest = piece.substr(take);
  out_.append(kept);
  if (solid && white_space_prefix(kept) < kept.size())
    last_end_ = out_.size() - white_space_suffix(kept);
  // Text beyond the cap: the section is longer than anything kept.
  if (!rest.empty() && white_space_prefix(rest) < rest.size()) overflowed_ = true;
}

void TrimmedSection::append_space(std::string_view piece) {
  if (!started_ || overflowed_) return;
  size_t room = out_.size() < cap_ ? cap_ - out_.size() : 0;
  out_.append(piece.substr(0, std::min(room, piece.size())));
}

}  // namespace tarnwick
