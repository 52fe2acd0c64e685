#pragma once
// The object a window's page talks to over its web channel.
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <string>
#include <utility>

namespace tarnwick::shell {

class AppWindow;
class DesktopApp;

// JSON travels as text both ways.
class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(AppWindow* window, DesktopApp* app);

  // From the desktop: an event for this window's page. Held until the page
  // reported ready, so nothing emitted during start-up is lost.
  void push_event(const QString& name, const QString& payload);
  void send_reply(const QString& call_id, bool ok, const QString& json);
  // A leading piece of a reply's text; the reply itself carries the last one.
  void send_reply_piece(const QString& call_id, const QString& piece);

 public slots:
  void invoke(const QString& call_id, const QString& name, const QString& args_json);
  void framework(const QString& call_id, const QString& op, const QString& args_json);
  void hello();  // a new document's channel is up
  void ready();  // ... and it registered its first listeners

 signals:
  void reply(const QString& call_id, bool ok, const QString& json);
  void replyPiece(const QString& call_id, const QString& piece);
  void appEvent(const QString& name, const QString& payload);
  void fileDrop(const QStringList& paths);

 private:
  void run_framework(const QString& call_id, const std::string& op, const std::string& args);
  bool from_our_page() const;

  AppWindow* window_;
  DesktopApp* app_;
  bool ready_ = false;
  std::deque<std::pair<QString, QString>> held_;
};

// The shim text (qwebchannel.js first), read once from the resources.
const QString& bridge_script_source();

}  // namespace tarnwick::shell
