#pragma once
// One top-level window showing our page, with its own bridge on its own channel.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebEnginePage>
#include <QWidget>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "shell/desktop_app.h"

class QWebChannel;
class QWebEngineView;

namespace tarnwick::shell {

class AppWindow;

// The object the page's shim talks to. JSON travels as text both ways.
class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(AppWindow* window, DesktopApp* app);

  // From the desktop: an event for this window's page. Held until the page
  // reported ready, so nothing emitted during start-up is lost.
  void push_event(const QString& name, const QString& payload);
  void send_reply(const QString& call_id, bool ok, const QString& json);

 public slots:
  void invoke(const QString& call_id, const QString& name, const QString& args_json);
  void framework(const QString& call_id, const QString& op, const QString& args_json);
  void hello();  // a new document's channel is up
  void ready();  // ... and it registered its first listeners

 signals:
  void reply(const QString& call_id, bool ok, const QString& json);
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

// Refuses navigation away from our scheme; web links go to the system browser.
// The page's alert, confirm and prompt are the program's own boxes, not the
// engine's (titled "Javascript Confirm - <url>" with English buttons).
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
  void javaScriptAlert(const QUrl& origin, const QString& text) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& text) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& text, const QString& value,
                        QString* result) override;
};

class AppWindow : public QWidget {
  Q_OBJECT
 public:
  AppWindow(const WindowSpec& spec, quint64 serial, DesktopApp* app);
  ~AppWindow() override;

  const std::string& label() const { return spec_.label; }
  quint64 serial() const { return serial_; }
  Bridge* bridge() const { return bridge_; }
  QWebEngineView* view() const { return view_; }
  AppPage* page() const { return page_; }

  void load();
  // Views and pages go before the profile; called by the desktop at shut-down.
  void release_web();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void watch_drops();
  void window_event(int kind, bool focused);

  WindowSpec spec_;
  quint64 serial_;
  DesktopApp* app_;
  QWebEngineView* view_ = nullptr;
  AppPage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  Bridge* bridge_ = nullptr;
};

// The shim text (qwebchannel.js first), read once from the resources.
const QString& bridge_script_source();

}  // namespace tarnwick::shell
