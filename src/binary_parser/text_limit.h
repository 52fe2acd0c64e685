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
// (moved back to a character boundary), then appends the notice. With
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

// One section of output (a document, a slide, a sheet) that is trimmed of
// Unicode White_Space at both ends once it is complete. Tracks where the trimmed
// text would begin and end so a caller can tell how long it is at any moment.
class TrimmedSection {
 public:
  void append(std::string_view piece);
  // `piece` is known to be non-empty and to begin and end with non-space.
  void append_solid(std::string_view piece);
  // `piece` is known to be white space only.
  void append_space(std::string_view piece) { out_.append(piece); }

  bool empty_after_trim() const { return first_ == std::string::npos; }
  size_t trimmed_size() const { return empty_after_trim() ? 0 : last_end_ - first_; }
  std::string_view trimmed() const;

 private:
  std::string out_;
  size_t first_ = std::string::npos;  // first byte of the first non-space character
  size_t last_end_ = 0;               // one past the last non-space character
};

}  // namespace tarnwick
