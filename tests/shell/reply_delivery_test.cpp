#include "shell/reply_delivery.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::shell {
namespace {

// Each piece is converted to a QString on its own: a cut inside a character
// would turn both halves into replacement characters.
TEST(ReplyPieces, CutOnlyWhereACharacterEndsAndJoinToTheText) {
  struct Case {
    std::string text;
    size_t max;
    size_t pieces;
  };
  const std::string han = "回答过长";  // three bytes each
  const std::vector<Case> cases = {
      {"", 8, 1},
      {"abc", 8, 1},
      {"abcdefgh", 8, 1},
      {"abcdefghi", 8, 2},
      {"a" + han, 5, 4},                // "a回", "答", "过", "长": each cut back to a start
      {"😀😀😀", 6, 3},                    // four-byte characters
      {std::string(10, '\x80'), 4, 3},  // no character start at all: cut anyway
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto pieces = reply_pieces(c.text, c.max);
    EXPECT_EQ(pieces.size(), c.pieces);
    std::string joined;
    for (std::string_view p : pieces) {
      EXPECT_LE(p.size(), c.max);
      joined += p;
    }
    EXPECT_EQ(joined, c.text);
  }

  std::string mixed;
  while (mixed.size() < 3 * kReplyPieceBytes) mixed += "a回😀\"";
  QString whole;
  auto texts = reply_piece_texts(mixed);
  EXPECT_EQ(texts.size(), 4u);
  for (const QString& t : texts) {
    EXPECT_FALSE(t.contains(QChar::ReplacementCharacter));
    whole += t;
  }
  EXPECT_EQ(whole, QString::fromStdString(mixed));
}

}  // namespace
}  // namespace tarnwick::shell
