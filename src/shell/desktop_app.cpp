/*
 * Owns the windows, the tray, the web profile and the command table, and gives commands on other
 * threads a way to reach them. The way in is a shared link, a mutex and a pointer to the desktop,
 * which shut_down clears before it deletes anything. A ShellAppHandle holds the link and either
 * posts work to the UI thread or, where it needs a result, waits for it through on_ui. Replies and
 * events are both posted to the UI thread and pass through one delivery object, which keeps them
 * in order. Windows are found by label for commands and by serial for replies.
 */
#include "shell/desktop_app.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <cerrno>
#include <future>
#include <utility>

#include "common/fs.h"
#include "common/runtime.h"
#include "platform/paths.h"
#include "process/shell_open.h"
#include "shell/app_window.h"
#include "shell/bridge.h"
#include "shell/confirm_dialog.h"
#include "shell/icon.h"
#include "shell/scheme.h"

namespace tarnwick::shell {

WindowSpec main_window_spec() {
  WindowSpec s;
  s.label = "main";
  s.title = QString::fromUtf8(kProductName.data(), kProductName.size());
  s.width = 1100;
  s.height = 720;
  return s;
}

// A small frameless window that stays on top and out of the taskbar. The page can tell that it is
// the overlay from either the query or the script variable.
WindowSpec skill_overlay_spec() {
  WindowSpec s;
  s.label = "skill-overlay";
  s.title = QString::fromUtf8("技能调用");
  s.width = 300;
  s.height = 500;
  s.min_width = 240;
  s.min_height = 300;
  s.decorations = false;
  s.always_on_top = true;
  s.in_taskbar = false;
  s.centred = false;
  s.query = "window=skill-overlay";
  s.init_script = "window.__IS_SKILL_OVERLAY__ = true;";
  s.background_rgba = 0x12121eff;
  return s;
}

// Used for a failed lookup and also as the fallback when the desktop is gone, so a caller sees the
// same error in both cases.
std::string window_not_found_text(const std::string& label) { return "未找到窗口: " + label; }

Status open_with_desktop(const std::string& target) { return tarnwick::shell_open(target); }

// ----------------------------------------------------------- ShellAppHandle

ShellAppHandle::ShellAppHandle(std::shared_ptr<DesktopLink> link, std::string label)
    : link_(std::move(link)), label_(std::move(label)) {}

// Runs `f` on the UI thread and gives back its result, whichever thread calls. A desktop that is
// already gone gives `fallback` without running `f`. On another thread the caller blocks, so it
// must not hold a lock that the UI thread may need to get to `f`.
template <class R>
R ShellAppHandle::on_ui(std::function<R(DesktopApp&)> f, R fallback) {
  auto promise = std::make_shared<std::promise<R>>();
  auto result = promise->get_future();
  {
    std::unique_lock<std::mutex> lock(link_->mutex);
    DesktopApp* app = link_->app;
    if (!app) return fallback;
    // Already on the UI thread, `f` has to run directly: queueing it and then waiting would block
    // the very thread that should serve it.
    if (QThread::currentThread() == app->thread()) {
      // Released first because `f` may come back to the link, for example by emitting an event,
      // and a std::mutex cannot be locked twice by one thread.
      lock.unlock();
      return f(*app);
    }
    // Posted under the lock, so the desktop cannot go away in between; if it
    // goes away before serving the call, the dropped call breaks the promise.
    QMetaObject::invokeMethod(
        app, [promise, f, app] { promise->set_value(f(*app)); }, Qt::QueuedConnection);
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    return fallback;
  }
}

// Only posts the event and does not wait for a page to receive it, so it can be called from any
// thread.
void ShellAppHandle::emit_event(const std::string& event, const ojson& payload) {
  std::lock_guard<std::mutex> lock(link_->mutex);
  if (link_->app) link_->app->broadcast_event(event, payload);
}

void ShellAppHandle::exit(int code) {
  std::lock_guard<std::mutex> lock(link_->mutex);
  if (link_->app) link_->app->request_exit(code);
}

// The desktop's state keeps ownership and the caller only borrows the pointer. Null when the
// desktop is gone or no database has been set.
Database* ShellAppHandle::database() {
  std::lock_guard<std::mutex> lock(link_->mutex);
  return link_->app ? link_->app->states().db.get() : nullptr;
}

GatewayState* ShellAppHandle::gateway_state() {
  std::lock_guard<std::mutex> lock(link_->mutex);
  return link_->app ? link_->app->states().gateway.get() : nullptr;
}

// Needs no desktop and no UI thread; a folder that cannot be determined is reported as an empty
// string.
std::string ShellAppHandle::app_data_dir() {
  auto dir = tarnwick::app_data_dir();
  return dir ? dir->string() : std::string();
}

Status ShellAppHandle::show_window(const std::string& label) {
  // `label` can be captured by reference because on_ui waits for the call before it returns.
  return on_ui<Status>([&](DesktopApp& a) { return a.show_window(label); },
                       Err(window_not_found_text(label)));
}

Status ShellAppHandle::hide_window(const std::string& label) {
  return on_ui<Status>([&](DesktopApp& a) { return a.hide_window(label); },
                       Err(window_not_found_text(label)));
}

Status ShellAppHandle::focus_window(const std::string& label) {
  return on_ui<Status>([&](DesktopApp& a) { return a.focus_window(label); },
                       Err(window_not_found_text(label)));
}

std::optional<WindowRect> ShellAppHandle::window_outer_rect(const std::string& label) {
  return on_ui<std::optional<WindowRect>>([&](DesktopApp& a) { return a.window_outer_rect(label); },
                                          std::nullopt);
}

Status ShellAppHandle::shell_open(const std::string& target) { return open_with_desktop(target); }

bool ShellAppHandle::window_exists(const std::string& label) {
  // False means either that no such window exists or that the desktop is gone.
  return on_ui<bool>([&](DesktopApp& a) { return a.window(label) != nullptr; }, false);
}

Result<bool> ShellAppHandle::window_visible(const std::string& label) {
  return on_ui<Result<bool>>(
      [&](DesktopApp& a) -> Result<bool> {
        AppWindow* w = a.window(label);
        if (!w) return Err(window_not_found_text(label));
        // To Qt a minimised window is still visible; only a hidden one gives false here.
        return w->isVisible();
      },
      Err(window_not_found_text(label)));
}

Status ShellAppHandle::set_always_on_top(const std::string& label, bool on) {
  return on_ui<Status>(
      [&](DesktopApp& a) -> Status {
        AppWindow* w = a.window(label);
        if (!w) return Err(window_not_found_text(label));
        // On the native window: QWidget::setWindowFlag re-creates and hides it,
        // which would also take the focus away and undo the docking.
        if (QWindow* h = w->windowHandle()) {
          h->setFlag(Qt::WindowStaysOnTopHint, on);
          return {};
        }
        // Without a native window yet there is nothing on screen to hide, so the widget's own flag
        // is enough.
        w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        return {};
      },
      Err(window_not_found_text(label)));
}

Status ShellAppHandle::set_outer_position(const std::string& label, int32_t x, int32_t y) {
  return on_ui<Status>(
      [&](DesktopApp& a) -> Status {
        AppWindow* w = a.window(label);
        if (!w) return Err(window_not_found_text(label));
        // Callers give physical pixels while Qt places widgets in logical ones: at a ratio of 1.5,
        // x = 300 becomes 200. window_outer_rect converts the other way, so a position read there
        // can be passed back here.
        const qreal dpr = w->devicePixelRatioF();
        w->move(qRound(x / dpr), qRound(y / dpr));
        return {};
      },
      Err(window_not_found_text(label)));
}

Status ShellAppHandle::set_inner_size(const std::string& label, uint32_t width, uint32_t height) {
  return on_ui<Status>(
      [&](DesktopApp& a) -> Status {
        AppWindow* w = a.window(label);
        if (!w) return Err(window_not_found_text(label));
        const qreal dpr = w->devicePixelRatioF();
        // The overlay's minimum (240 x 300) would refuse its docked size.
        w->setMinimumSize(0, 0);
        // Converted like the position: 360 physical pixels at a ratio of 1.5 become 240 logical
        // ones.
        w->resize(qRound(width / dpr), qRound(height / dpr));
        return {};
      },
      Err(window_not_found_text(label)));
}

Status ShellAppHandle::minimize_window(const std::string& label) {
  return on_ui<Status>(
      [&](DesktopApp& a) -> Status {
        AppWindow* w = a.window(label);
        if (!w) return Err(window_not_found_text(label));
        w->showMinimized();
        return {};
      },
      Err(window_not_found_text(label)));
}

Status ShellAppHandle::create_skill_overlay() {
  return on_ui<Status>(
      [&](DesktopApp& a) -> Status {
        // create_window returns the existing overlay if there is one, so a repeated call also
        // succeeds and opens no second window.
        a.create_window(skill_overlay_spec());
        return {};
      },
      Err("the desktop is gone"));
}

bool ShellAppHandle::tray_available() {
  return on_ui<bool>([](DesktopApp&) { return QSystemTrayIcon::isSystemTrayAvailable(); }, false);
}

void ShellAppHandle::ask_confirmation(const Confirmation& question,
                                      std::function<void(bool)> answer) {
  std::lock_guard<std::mutex> lock(link_->mutex);
  DesktopApp* app = link_->app;
  // Without a desktop nobody can be asked, and the answer is no.
  if (!app) return answer(false);
  // Question and callback are copied into the posted call, as this function returns long before
  // the user answers.
  QMetaObject::invokeMethod(
      app, [app, question, answer] { ask_user(*app, question, answer); }, Qt::QueuedConnection);
}

Status ShellAppHandle::release_single_instance() {
  return on_ui<Status>([](DesktopApp& a) { return a.release_single_instance(); },
                       Err("the desktop is gone"));
}

// --------------------------------------------------------------- DesktopApp

DesktopApp::DesktopApp()
    : link_(std::make_shared<DesktopLink>()),
      replies_(
          this,
          [this](quint64 serial) -> Bridge* {
            // Looked up at delivery time; a window closed since the call was made gives null
            // instead of a stale bridge.
            AppWindow* w = window_by_serial(serial);
            return w ? w->bridge() : nullptr;
          },
          [this](const QString& name, const QString& payload) { deliver_event(name, payload); }) {
  // From here on, handles and reply channels that share the link can reach this object.
  link_->app = this;
  // One named profile keeps local storage on disk; Qt's default one is off the record.
  profile_ = new QWebEngineProfile(QStringLiteral("tarnwick"), this);
  // If the data folder cannot be determined, the profile keeps Qt's own default paths.
  if (auto dir = tarnwick::app_data_dir()) {
    profile_->setPersistentStoragePath(QString::fromStdString((*dir / "webview").string()));
    profile_->setCachePath(QString::fromStdString((*dir / "webview-cache").string()));
  }
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  scheme_handler_ = new AssetSchemeHandler(QStringLiteral(":/dist"), this);
  profile_->installUrlSchemeHandler(kAppScheme, scheme_handler_);
  register_all_commands(table_);
#ifdef TARNWICK_E2E_HOOKS
  // The extra commands need both the build switch and the environment variable set to exactly 1.
  if (qEnvironmentVariable("TARNWICK_E2E_HOOKS") == "1") register_e2e_commands(table_);
#endif
}

DesktopApp::~DesktopApp() { shut_down(); }

// Runs once, whether called directly or by the destructor; the order of its steps matters.
void DesktopApp::shut_down() {
  if (shut_down_) return;
  shut_down_ = true;
  {
    // Comes before any deletion, so other threads stop posting work to a desktop that is being
    // taken apart.
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->app = nullptr;
  }
  // The tray icon goes before its menu, because it still refers to the menu and does not own it.
  delete tray_;
  tray_ = nullptr;
  delete tray_menu_;
  tray_menu_ = nullptr;
  for (auto& [label, w] : windows_)
    if (w) {
      w->release_web();
      // Windows are deleted here, before the profile, because Qt requires a profile to outlive the
      // pages that use it. Each deletion fires the `destroyed` handler, which returns at once
      // since `shut_down_` is set.
      delete w.data();
    }
  windows_.clear();
  if (profile_) {
    profile_->removeAllUrlSchemeHandlers();
    delete profile_;
    profile_ = nullptr;
  }
}

AppWindow* DesktopApp::create_window(const WindowSpec& spec) {
  // A label names at most one live window. An existing one is returned as it is: the new spec is
  // not applied and the window is not shown again.
  if (AppWindow* w = window(spec.label)) return w;
  // Serials only count up, so a late reply for a closed window cannot reach a newer window with
  // the same label.
  auto* w = new AppWindow(spec, next_serial_++, this);
  windows_[spec.label] = w;
  // The program ends when its last window is closed, not when the last one is
  // hidden: `main` hidden to the tray with the overlay closed keeps it running.
  connect(w, &QObject::destroyed, this, [this](QObject* gone) {
    if (shut_down_) return;
    // Entries stay in the map after their window is gone, so null ones are skipped. With `main`
    // and the overlay open, closing the overlay still finds `main` and returns; closing `main`
    // after that finds no other and exits with code 0.
    for (const auto& [label, win] : windows_)
      if (win && win.data() != gone) return;
    request_exit(0);
  });
  w->load();
  w->show();
  return w;
}

AppWindow* DesktopApp::window(const std::string& label) const {
  auto it = windows_.find(label);
  // The map holds guarded pointers that turn null when the window is deleted, so an unknown label
  // and a closed window both give null.
  return it == windows_.end() ? nullptr : it->second.data();
}

AppWindow* DesktopApp::window_by_serial(quint64 serial) const {
  for (const auto& [label, w] : windows_)
    if (w && w->serial() == serial) return w.data();
  return nullptr;
}

std::shared_ptr<AppHandle> DesktopApp::handle_for(const std::string& label) {
  // The handle shares the link, not the desktop itself, so a command may keep it after the desktop
  // is gone; its calls then return their fallbacks.
  return std::make_shared<ShellAppHandle>(link_, label);
}

// Made anew for each call, because the handle carries the label of the window that asked. The
// table, database and state pointers are borrowed from this object.
DispatchContext DesktopApp::dispatch_context(const std::string& label) {
  DispatchContext ctx;
  ctx.table = &table_;
  ctx.executor = [](std::function<void()> task) { post_async(std::move(task)); };
  ctx.blocking = [](std::function<void()> task) { post_blocking(std::move(task)); };
  ctx.db = states_.db.get();
  ctx.state = states_.gateway.get();
  ctx.app = handle_for(label);
  return ctx;
}

void DesktopApp::broadcast_event(const std::string& event, const ojson& payload) {
  // Posted even from the UI thread, so an event never overtakes a reply or an
  // event that was posted before it.
  QString name = QString::fromStdString(event);
  // Turned into text once, on the calling thread; the pages share that text and the UI thread is
  // spared the work.
  QString body = QString::fromStdString(dump_json(payload));
  QMetaObject::invokeMethod(
      this, [this, name, body] { replies_.event(name, body); }, Qt::QueuedConnection);
}

void DesktopApp::deliver_reply(quint64 serial, const QString& call_id, bool ok,
                               std::vector<QString> pieces) {
  replies_.reply(serial, call_id, ok, std::move(pieces));
}

void DesktopApp::deliver_event(const QString& name, const QString& payload) {
  // Goes to every live window that has a bridge; one whose page is not ready yet keeps the event
  // in its bridge.
  for (auto& [label, w] : windows_)
    if (w && w->bridge()) w->bridge()->push_event(name, payload);
}

void DesktopApp::request_exit(int code) {
  // Queued behind whatever is already posted (the reply of exit_app first).
  QMetaObject::invokeMethod(
      this, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

Status DesktopApp::release_single_instance() {
  // The guard is emptied before it is called, so a second request finds nothing to release and
  // still succeeds.
  if (auto release = std::exchange(release_guard_, nullptr)) release();
  return {};
}

Status DesktopApp::build_tray(const std::vector<TrayMenuItem>& items) {
  // Has no parent to delete it, which is why shut_down does so itself.
  tray_menu_ = new QMenu();
  for (const auto& item : items) {
    QAction* a = tray_menu_->addAction(QString::fromStdString(item.label));
    // Copied because the action fires long after the caller's `items` may be gone.
    const std::string id = item.id;
    connect(a, &QAction::triggered, this, [this, id] {
      // The tray belongs to no window, so its events are handled on behalf of `main`.
      auto h = handle_for("main");
      on_tray_menu_event(*h, id);
    });
  }
  tray_ = new QSystemTrayIcon(default_window_icon(), this);
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    TrayIconEvent ev;
    // Qt reports one activation rather than separate press and release events, so each case is
    // passed on as a button that has come up.
    switch (r) {
      case QSystemTrayIcon::Trigger:  // a left-button release
        ev = {TrayEventKind::Click, MouseButton::Left, ButtonState::Up};
        break;
      case QSystemTrayIcon::Context:
        ev = {TrayEventKind::Click, MouseButton::Right, ButtonState::Up};
        break;
      case QSystemTrayIcon::MiddleClick:
        ev = {TrayEventKind::Click, MouseButton::Middle, ButtonState::Up};
        break;
      case QSystemTrayIcon::DoubleClick:
        ev = {TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up};
        break;
      default:
        return;
    }
    auto h = handle_for("main");
    on_tray_icon_event(*h, ev);
  });
  // Without a tray host the icon just stays invisible.
  tray_->show();
  return {};
}

Status DesktopApp::show_window(const std::string& label) {
  AppWindow* w = window(label);
  if (!w) return Err(window_not_found_text(label));
  // To Qt a minimised window is already shown: show() alone leaves it an icon.
  // Clearing the state brings it back, keeping it maximised if it was.
  if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->show();
  return {};
}

Status DesktopApp::hide_window(const std::string& label) {
  AppWindow* w = window(label);
  if (!w) return Err(window_not_found_text(label));
  w->hide();
  return {};
}

Status DesktopApp::focus_window(const std::string& label) {
  AppWindow* w = window(label);
  if (!w) return Err(window_not_found_text(label));
  // Neither call shows a hidden window, so the caller has to show it first.
  w->raise();
  w->activateWindow();
  return {};
}

std::optional<WindowRect> DesktopApp::window_outer_rect(const std::string& label) {
  AppWindow* w = window(label);
  if (!w) return std::nullopt;
  // The frame geometry includes the title bar and borders, unlike the inner size that
  // set_inner_size takes. Multiplying by the ratio gives physical pixels: a logical width of 200
  // at 1.5 is reported as 300.
  const QRect r = w->frameGeometry();
  const qreal dpr = w->devicePixelRatioF();
  return WindowRect{r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr};
}

}  // namespace tarnwick::shell
