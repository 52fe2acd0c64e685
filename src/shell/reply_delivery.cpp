/*
 * Cuts reply text at character boundaries and feeds it to a window's bridge. A reply of one piece
 * goes out at once; longer ones are counted in under_way_ and sent by send_next, which requeues
 * itself on the event loop. While that count is above zero, event() holds events, and the last
 * reply to finish releases them in order.
 */
#include "shell/reply_delivery.h"

#include <QTimer>

#include "shell/bridge.h"

namespace tarnwick::shell {

std::vector<std::string_view> reply_pieces(std::string_view text, size_t max_bytes) {
  std::vector<std::string_view> out;
  if (max_bytes < 4) max_bytes = 4;
  while (text.size() > max_bytes) {
    // With a limit of 4, "abc" plus a two-byte character is 5 bytes: byte 4 is a continuation, so
    // the cut moves back to 3.
    size_t cut = max_bytes;
    // Back to the first byte of a character (never a 10xxxxxx byte).
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = max_bytes;  // not UTF-8 here: any cut does
    out.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  out.push_back(text);
  return out;
}

std::vector<QString> reply_piece_texts(std::string_view text) {
  std::vector<QString> out;
  for (std::string_view p : reply_pieces(text, kReplyPieceBytes))
    out.push_back(QString::fromUtf8(p.data(), static_cast<qsizetype>(p.size())));
  return out;
}

struct ReplyDelivery::Pieced {
  quint64 serial = 0;
  QString call_id;
  bool ok = false;
  std::vector<QString> pieces;
  size_t next = 0;
};

ReplyDelivery::ReplyDelivery(QObject* context, std::function<Bridge*(quint64)> bridge_of,
                             std::function<void(const QString&, const QString&)> deliver)
    : context_(context), bridge_of_(std::move(bridge_of)), deliver_(std::move(deliver)) {}

void ReplyDelivery::reply(quint64 serial, const QString& call_id, bool ok,
                          std::vector<QString> pieces) {
  if (pieces.size() <= 1) {
    if (Bridge* b = bridge_of_(serial)) b->send_reply(call_id, ok, pieces.empty() ? "" : pieces[0]);
    return;
  }
  ++under_way_;
  send_next(std::make_shared<Pieced>(Pieced{serial, call_id, ok, std::move(pieces), 0}));
}

void ReplyDelivery::send_next(const std::shared_ptr<Pieced>& r) {
  Bridge* b = bridge_of_(r->serial);
  const bool last = r->next + 1 == r->pieces.size();
  if (b && !last) {
    b->send_reply_piece(r->call_id, r->pieces[r->next]);
    // The emptied slot stays, because the vector's size decides which piece is last.
    r->pieces[r->next++].clear();
    // Behind what the event loop holds by now: the window's other work first.
    QTimer::singleShot(0, context_, [this, r] { send_next(r); });
    return;
  }
  // A window gone at any piece also ends here: the rest is dropped, but the count must still fall
  // or events would stay held.
  if (b) b->send_reply(r->call_id, r->ok, r->pieces.back());
  if (--under_way_ > 0) return;
  auto held = std::move(held_);
  held_.clear();
  for (const auto& [name, payload] : held) deliver_(name, payload);
}

void ReplyDelivery::event(const QString& name, const QString& payload) {
  if (under_way_ == 0) {
    deliver_(name, payload);
    return;
  }
  // As many as a bridge holds for a page that has not subscribed yet.
  constexpr size_t kMaxHeld = 10000;
  // At the limit the oldest event is lost to make room for the new one.
  if (held_.size() >= kMaxHeld) held_.pop_front();
  held_.emplace_back(name, payload);
}

}  // namespace tarnwick::shell
