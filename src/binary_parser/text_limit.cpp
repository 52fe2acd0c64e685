#include "binary_parser/text_limit.h"

#include "common/utf8.h"

namespace tarnwick {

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
  std::string tail_trimmed = trim_unicode_end(piece);
  if (tail_trimmed.empty()) return;  // white space only
  last_end_ = base + tail_trimmed.size();
  if (first_ == std::string::npos)
    first_ = base + (tail_trimmed.size() - trim_unicode_start(tail_trimmed).size());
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
