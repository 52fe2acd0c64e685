#pragma once
// One top-level window showing our page, with its own bridge on its own channel.
#include <QObject>
#include <QString>
#include <QWebEnginePage>
#include <QWidget>
#include <string>

#include "shell/desktop_app.h"
#include "shell/page_restarts.h"

class QWebChannel;
class QWebEngineView;

namespace tarnwick::shell {

class Bridge;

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
  PageRestarts restarts_;
};

}  // namespace tarnwick::shell
