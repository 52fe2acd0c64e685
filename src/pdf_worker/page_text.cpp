#include "pdf_worker/page_text.h"

#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "binary_parser/text_limit.h"
#include "common/utf8.h"

namespace tarnwick {

namespace {

std::string utf8_of(const poppler::ustring& text) {
  poppler::byte_array bytes = text.to_utf8();
  std::string out(bytes.data(), bytes.size());
  return is_valid_utf8(out) ? out : utf8_lossy(out);
}

std::string layout_text(const poppler::page& page, const poppler::rectf& area) {
  return utf8_of(page.text(area, poppler::page::non_raw_non_physical_layout));
}

// The reader ends every page's text with a form feed, and hands its text over
// as a C string: text that holds a U+0000 arrives cut there, without it.
bool whole(std::string_view text) { return text.ends_with('\f'); }

// Past the last glyph, char_bbox answers an empty rectangle at the origin.
size_t glyph_count(const poppler::text_box& word) {
  size_t n = 0;
  for (;; ++n) {
    poppler::rectf r = word.char_bbox(n);
    if (r.x() == 0 && r.y() == 0 && r.width() == 0 && r.height() == 0) return n;
  }
}

// The page from the middle of glyph `from` to the middle of glyph `to`, as
// tall (or, on a vertical line, as wide) as the glyphs: a glyph is read when
// its box reaches into the area, so the glyph before `from` and the word after
// `to` stay out.
poppler::rectf glyph_span(const poppler::text_box& word, size_t from, size_t to) {
  poppler::rectf a = word.char_bbox(from), b = word.char_bbox(to);
  double ax = a.x() + a.width() / 2, ay = a.y() + a.height() / 2;
  double bx = b.x() + b.width() / 2, by = b.y() + b.height() / 2;
  double left, top, right, bottom;
  if (std::abs(bx - ax) >= std::abs(by - ay)) {
    left = std::min(ax, bx), right = std::max(ax, bx);
    top = std::min(a.top(), b.top()), bottom = std::max(a.bottom(), b.bottom());
  } else {
    top = std::min(ay, by), bottom = std::max(ay, by);
    left = std::min(a.left(), b.left()), right = std::max(a.right(), b.right());
  }
  // An empty area would mean the whole page.
  constexpr double kThinnest = 0.01;
  return {left, top, std::max(right - left, kThinnest), std::max(bottom - top, kThinnest)};
}

// A word's text. Where it stops at a U+0000 (the glyph after its last
// character), the glyphs after that one are read again on their own.
std::string word_text(const poppler::page& page, const poppler::text_box& word, int& slices) {
  std::string text = utf8_of(word.text());
  const size_t glyphs = glyph_count(word);
  size_t read = utf8_count_chars(text);
  while (read + 1 < glyphs && slices > 0) {
    --slices;
    std::string rest = layout_text(page, glyph_span(word, read + 1, glyphs - 1));
    std::string_view kept = trim_white_space(rest);
    text += kept;
    if (whole(rest)) break;
    // Cut again: by another U+0000, or by one that shares a glyph with the
    // character after it, which is then lost with it.
    read += 1 + utf8_count_chars(kept);
  }
  return text;
}

// Words of one line are joined as the reader marks them, with a space where it
// saw one; a word that is not on the line of the one before it starts a line.
std::string_view separator(const poppler::text_box& before, const poppler::text_box& word) {
  poppler::rectf a = before.bbox(), b = word.bbox();
  bool same_line = before.rotation() == word.rotation();
  if (same_line && word.rotation() % 2 == 0) {
    double gap = std::abs((a.top() + a.bottom()) - (b.top() + b.bottom())) / 2;
    same_line = gap < std::min(a.height(), b.height()) / 2;
  } else if (same_line) {
    double gap = std::abs((a.left() + a.right()) - (b.left() + b.right())) / 2;
    same_line = gap < std::min(a.width(), b.width()) / 2;
  }
  if (!same_line) return "\n";
  return before.has_space_after() ? " " : "";
}

}  // namespace

std::string page_text(const poppler::page& page, int& slices) {
  std::string text = layout_text(page, poppler::rectf());
  if (whole(text)) return text;
  // Cut at a U+0000: the page once more from its words, which come in the
  // same reading order, one line of text per line of words.
  std::vector<poppler::text_box> words = page.text_list();
  if (words.empty()) return text;
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator(words[i - 1], words[i]);
    out += word_text(page, words[i], slices);
  }
  return out;
}

}  // namespace tarnwick
