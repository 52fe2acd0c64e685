#pragma once
// The size rule every extractor shares: at most kTextLimit bytes of text, cut at
// the extractor's marker, then the notice. Extractors feed their text through a
// TextBudget so they can stop reading as soon as the cut is certain.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr size_t kTextLimit = 8000;
inline constexpr std::string_view kTruncationNotice = "\n\n[... 文件过长已截断 ...]";

// Cuts `text` when it is longer than kTextLimit: at the start of the last
// `marker` that lies wholly inside the first kTextLimit bytes, else at the limit
// (moved back to a character boundary), then appends the notice. A marker in
// the first half of the head keeps too little: the cut is then at the head's
// last line break when that lies in its second half, else at the limit. With
// `keep_full_head`, a head that already ends with the marker is kept whole.
std::string cut_long_text(std::string text, std::string_view marker, bool keep_full_head = false);

// Unicode White_Space at the ends of text that is already valid UTF-8 (what
// the extractors hold), found from each end alone: a page or a worksheet is
// not walked from its start to trim its tail.
size_t white_space_prefix(std::string_view s);
size_t white_space_suffix(std::string_view s);
inline std::string_view trim_white_space(std::string_view s) {
  size_t lead = white_space_prefix(s);
  if (lead == s.size()) return {};
  return s.substr(lead, s.size() - lead - white_space_suffix(s));
}

// One section of output (a document, a slide, a sheet, a cell, a shared
// string) that is trimmed of Unicode White_Space at both ends once it is
// complete. It keeps at most `cap` bytes from its first non-space character on
// (to the end of the character there): a longer section is past the limit, and
// its first bytes are all a cut can use. Pieces are whole characters.
class TrimmedSection {
 public:
  explicit TrimmedSection(size_t cap = kTextLimit + 1) : cap_(cap) {}
  void append(std::string_view piece);
  // `piece` is known to be non-empty and to begin and end with non-space.
  void append_solid(std::string_view piece) { append(piece); }
  // `piece` is known to be white space only.
  void append_space(std::string_view piece);

  bool empty_after_trim() const { return !started_; }
  // Past the cap with more text after it: the trimmed text is longer than
  // what is kept, which is its first bytes.
  bool overflowed() const { return overflowed_; }
  size_t trimmed_size() const { return overflowed_ ? out_.size() : last_end_; }
  std::string_view trimmed() const { return std::string_view(out_).substr(0, trimmed_size()); }

 private:
  size_t cap_;
  std::string out_;  // from the first non-space character on
  bool started_ = false;
  bool overflowed_ = false;
  size_t last_end_ = 0;  // one past the last non-space character kept
};

}  // namespace tarnwick
