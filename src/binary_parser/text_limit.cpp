#include "binary_parser/text_limit.h"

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
  // Never leave half a character before the notice.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text.append(kTruncationNotice);
  return text;
}

void TrimmedSection::append(std::string_view piece) {
  if (piece.empty()) return;
  size_t base = out_.size();
  out_.append(piece);
  size_t lead = white_space_prefix(piece);
  if (lead == piece.size()) return;  // white space only
  last_end_ = base + piece.size() - white_space_suffix(piece);
  if (first_ == std::string::npos) first_ = base + lead;
}

void TrimmedSection::append_solid(std::string_view piece) {
  if (first_ == std::string::npos) first_ = out_.size();
  out_.append(piece);
  last_end_ = out_.size();
}

std::string_view TrimmedSection::trimmed() const {
  if (empty_after_trim()) return {};
  return std::string_view(out_).substr(first_, last_end_ - first_);
}

}  // namespace tarnwick
