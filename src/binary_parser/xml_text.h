#pragma once
// The text of one XML member as the tag scanners see it: positions are offsets
// from the start of the member, data arrives in pieces on demand, and the part
// a scanner has moved past can be dropped, so a large worksheet never has to be
// held whole. Scanners search for fixed strings only; they are not XML parsers.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick {

// Thrown by a pull when the member cannot be read further (a read error, the
// size cap, invalid UTF-8). Caught by the extractor, which adds its prefix.
struct MemberReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class XmlText {
 public:
  static constexpr size_t npos = std::string::npos;
  // Far past any tag a real document writes (their attributes are names,
  // numbers and short values), and small enough to hold without a thought.
  static constexpr size_t kMaxTagBytes = size_t{64} << 10;
  // `pull` appends the next piece to its argument and answers false at the end.
  using Pull = std::function<bool(std::string&)>;

  explicit XmlText(Pull pull) : pull_(std::move(pull)) {}

  // Whether bytes up to `end` (exclusive) are available; pulls until they are.
  bool ensure(size_t end);
  // -1 past the end. The scanners ask for bytes they mostly hold already.
  int byte_at(size_t pos) {
    if (pos >= base_ && pos - base_ < buf_.size())
      return static_cast<unsigned char>(buf_[pos - base_]);
    return byte_at_pulling(pos);
  }
  bool starts_with(size_t pos, std::string_view s) {
    if (pos >= base_ && pos - base_ + s.size() <= buf_.size())
      return std::string_view(buf_).substr(pos - base_, s.size()) == s;
    return starts_with_pulling(pos, s);
  }
  size_t find(std::string_view needle, size_t from);
  // With `drop`, what the search passes is released as it goes: for a scanner
  // that never looks back before the character it is looking for. Without it
  // the search is for the end of a tag, all of which stays held until it is
  // found: a tag that runs on past kMaxTagBytes is where the member ends, as if
  // it had been cut inside that tag (nothing after it is read).
  size_t find_char(char c, size_t from, bool drop = false);
  // Hands the bytes from `from` up to the next `needle`, or to the end of the
  // member, to `sink` in pieces and releases them as it goes, so a text of any
  // length costs no more than a piece. Answers where the needle begins, or
  // npos at the end. A piece may end inside a character or an entity.
  size_t stream_until(std::string_view needle, size_t from,
                      const std::function<void(std::string_view)>& sink);
  // The next `needle` among the bytes already read, without reading more; npos
  // when it is not among them (it may still come).
  size_t find_held(std::string_view needle, size_t from) const;
  // Pulls everything; the offset one past the last byte.
  size_t end();
  // [a, b), both already available.
  std::string_view view(size_t a, size_t b) const { return {buf_.data() + (a - base_), b - a}; }
  // The scanner will not look before `pos` again.
  void release(size_t pos);

 private:
  bool more();
  // The member is taken to end at `pos`: what was read past it is dropped and
  // nothing more is pulled.
  void end_at(size_t pos);
  int byte_at_pulling(size_t pos);
  bool starts_with_pulling(size_t pos, std::string_view s);
  Pull pull_;
  // Once a character is missing from some offset to the end, it is missing from
  // every later offset too; remembering that keeps a run of unfinished tags from
  // rescanning the rest of the member once per tag.
  int absent_char_ = -1;
  size_t absent_from_ = 0;
  std::string buf_;
  size_t base_ = 0;  // member offset of buf_[0]
  bool done_ = false;
};

// The most bytes any member text held at once on this thread since the last
// reset: what reading a member costs, whatever its size. For the benchmarks
// and tests.
size_t xml_text_high_water();
void reset_xml_text_high_water();

// XML white space after a tag name, as the scanners check it.
inline bool is_tag_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// unescape_xml_entities (or nothing, without `unescape`) over a text that
// arrives in pieces: hands on whole characters only, and what it hands on
// joins to what the whole text would give. Holds back no more than a possibly
// cut entity or character at the end of a piece.
class PieceDecoder {
 public:
  using Out = std::function<void(std::string_view)>;
  PieceDecoder(Out out, bool unescape) : out_(std::move(out)), unescape_(unescape) {}
  void feed(std::string_view piece);
  void finish();

 private:
  void emit(std::string_view s);
  Out out_;
  bool unescape_;
  std::string carry_;
};

// Replaces, one after another and in this order, &amp; &lt; &gt; &quot; &apos;
// &#10; &#13;. Because &amp; goes first, "&amp;lt;" ends up as "<".
std::string unescape_xml_entities(std::string_view s);

}  // namespace tarnwick
