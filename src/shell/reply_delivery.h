#pragma once
// Replies on their way to the pages. The web channel turns every reply into
// JSON once more on the UI thread, so a reply of hundreds of MiB (a long chat
// history) held the window for seconds in one go. A reply past a piece goes
// in pieces instead, one per turn of the event loop, and the page joins them
// before it reads the reply; events posted meanwhile wait behind it, so none
// overtakes a reply that was posted before it.
#include <QObject>
#include <QString>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::shell {

class Bridge;

inline constexpr size_t kReplyPieceBytes = size_t{1} << 20;

// The text cut into pieces of at most `max_bytes` (one at least), each ending
// where a UTF-8 character ends, so each converts on its own. Empty text is one
// empty piece.
std::vector<std::string_view> reply_pieces(std::string_view text, size_t max_bytes);

// The reply's pieces as the bridge sends them, converted on the calling thread.
std::vector<QString> reply_piece_texts(std::string_view text);

class ReplyDelivery {
 public:
  // `bridge_of`: the bridge of the window of that serial, or null once it is
  // gone. `deliver`: hands an event to every window's bridge.
  ReplyDelivery(QObject* context, std::function<Bridge*(quint64 serial)> bridge_of,
                std::function<void(const QString& name, const QString& payload)> deliver);

  // On the UI thread.
  void reply(quint64 serial, const QString& call_id, bool ok, std::vector<QString> pieces);
  void event(const QString& name, const QString& payload);

 private:
  struct Pieced;
  void send_next(const std::shared_ptr<Pieced>& r);

  QObject* context_;
  std::function<Bridge*(quint64)> bridge_of_;
  std::function<void(const QString&, const QString&)> deliver_;
  int under_way_ = 0;
  std::deque<std::pair<QString, QString>> held_;
};

}  // namespace tarnwick::shell
