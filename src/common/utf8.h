#pragma once
// UTF-8 and Unicode helpers. Outside text (files, child output, HTTP bodies) is
// not trusted to be valid UTF-8, so every decoder here is either strict or
// replaces bad input with U+FFFD the way browsers do.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Strict: rejects overlongs, surrogates (U+D800..U+DFFF), values above U+10FFFF
// and truncated sequences.
bool is_valid_utf8(std::string_view s);

// Replaces each maximal subpart of an ill-formed sequence with one U+FFFD
// (the Unicode/WHATWG "best practice"), so "\xE2\x82" becomes one U+FFFD and
// "\xC0\x80" two.
std::string utf8_lossy(std::string_view s);

// Unicode White_Space property (ICU): includes U+00A0, U+2028, U+3000; excludes
// U+200B and U+FEFF.
bool is_unicode_white_space(char32_t c);
// Alphabetic property and the Numeric_Type classes (decimal, digit, numeric).
bool is_unicode_alphabetic(char32_t c);
bool is_unicode_numeric(char32_t c);

// A code point that changes how the text around it reads when it is shown
// rather than being part of it: C0 and C1 controls and DEL, the line and
// paragraph separators (U+2028, U+2029), and the Bidi_Control marks, embeddings,
// overrides and isolates (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069).
bool is_layout_control(char32_t c);
// The first layout control in s, decoded lossily; none when there is none.
std::optional<char32_t> first_layout_control(std::string_view s);
// s as one line that shows what it holds: ill-formed bytes as U+FFFD and each
// layout control as \u{hex}, so the text can neither break the line it is shown
// on nor reorder what stands around it.
std::string shown_on_one_line(std::string_view s);
// "U+202E": how a refusal names a code point.
std::string code_point_name(char32_t c);

// Trim White_Space code points. The input is decoded as it is scanned: an
// ill-formed byte is never white space, so it stops the trim and is kept as it
// is (the result is then a byte-exact substring of the input, still invalid).
std::string trim_unicode(std::string_view s);
std::string trim_unicode_start(std::string_view s);
std::string trim_unicode_end(std::string_view s);

// Full Unicode lower-casing (root locale), as ICU's u_strToLower. Ill-formed
// input is decoded lossily first.
std::string unicode_to_lower(std::string_view s);

// Ill-formed input decodes to U+FFFD per maximal subpart, as utf8_lossy.
std::u32string utf8_to_u32(std::string_view s);
// Surrogates and values above U+10FFFF encode as U+FFFD.
std::string u32_to_utf8(std::u32string_view s);

// Number of code points; each U+FFFD that utf8_lossy would produce counts one.
size_t utf8_count_chars(std::string_view s);

// Where to cut `s` to keep at most `max_bytes` without ending inside a
// character: `max_bytes` moved back over at most three continuation bytes
// (the size of `s` when it is no longer).
size_t utf8_cut_point(std::string_view s, size_t max_bytes);

// Lossy decoder for a byte stream cut at arbitrary points (pipe reads, HTTP
// chunks): a sequence that may still complete is held back until the next
// feed, so splitting never adds a U+FFFD that whole input would not have.
class Utf8Carry {
 public:
  std::string feed(std::string_view bytes);
  // Flushes a held-back incomplete sequence as one U+FFFD.
  std::string finish();

 private:
  std::string pending_;
};

}  // namespace tarnwick
