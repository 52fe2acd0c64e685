#pragma once
// The running desktop program: the web profile, the windows by label, the tray,
// the shared states and the command table. Lives on the UI thread; other
// threads reach it only through ShellAppHandle, which posts to it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_setup.h"
#include "common/json.h"
#include "lib/dispatcher.h"
#include "shell/reply_delivery.h"

class QSystemTrayIcon;
class QMenu;
class QWebEngineProfile;

namespace tarnwick::shell {

class AppWindow;
class AssetSchemeHandler;
class DesktopApp;

// What a window is made from.
struct WindowSpec {
  std::string label;
  QString title;
  int width = 800, height = 600;      // inner size, logical pixels
  int min_width = 0, min_height = 0;  // 0: none
  bool decorations = true;
  bool always_on_top = false;
  bool in_taskbar = true;
  bool centred = true;
  QString page = "index.html";
  QString query;
  QString init_script;  // runs in the main frame before the page's scripts
  std::optional<unsigned> background_rgba;
};

WindowSpec main_window_spec();
WindowSpec skill_overlay_spec();

// The shared part behind every handle. Once the desktop is torn down the
// pointer is cleared, so a worker that outlives it posts into nothing.
struct DesktopLink {
  std::mutex mutex;
  DesktopApp* app = nullptr;  // guarded by mutex
};

class ShellAppHandle : public AppHandle {
 public:
  ShellAppHandle(std::shared_ptr<DesktopLink> link, std::string label);

  void emit_event(const std::string& event, const ojson& payload) override;
  std::string window_label() const override { return label_; }
  void exit(int code) override;
  Database* database() override;
  GatewayState* gateway_state() override;
  std::string app_data_dir() override;
  Status show_window(const std::string& label) override;
  Status hide_window(const std::string& label) override;
  Status focus_window(const std::string& label) override;
  std::optional<WindowRect> window_outer_rect(const std::string& label) override;
  Status shell_open(const std::string& target) override;
  bool window_exists(const std::string& label) override;
  Result<bool> window_visible(const std::string& label) override;
  Status set_always_on_top(const std::string& label, bool on) override;
  Status set_outer_position(const std::string& label, int32_t x, int32_t y) override;
  Status set_inner_size(const std::string& label, uint32_t width, uint32_t height) override;
  Status minimize_window(const std::string& label) override;
  Status create_skill_overlay() override;
  bool tray_available() override;
  void ask_confirmation(const Confirmation& question, std::function<void(bool)> answer) override;
  Status release_single_instance() override;

  std::shared_ptr<DesktopLink> link() const { return link_; }

 private:
  // Runs `f` on the UI thread and waits for it (directly when already there).
  template <class R>
  R on_ui(std::function<R(DesktopApp&)> f, R fallback);

  std::shared_ptr<DesktopLink> link_;
  std::string label_;
};

class DesktopApp : public QObject {
  Q_OBJECT
 public:
  DesktopApp();
  ~DesktopApp() override;

  // Creates (or returns) the window of that label; it starts loading its page.
  AppWindow* create_window(const WindowSpec& spec);
  AppWindow* window(const std::string& label) const;
  // By serial number, so a reply never lands in a newer window of the same label.
  AppWindow* window_by_serial(quint64 serial) const;

  std::shared_ptr<AppHandle> handle_for(const std::string& label);
  std::shared_ptr<DesktopLink> link() const { return link_; }

  SharedStates& states() { return states_; }
  const CommandTable& commands() const { return table_; }
  DispatchContext dispatch_context(const std::string& label);

  // Both callable from any thread.
  void broadcast_event(const std::string& event, const ojson& payload);
  // On the UI thread: a reply's text, in pieces as reply_piece_texts cut it.
  void deliver_reply(quint64 serial, const QString& call_id, bool ok, std::vector<QString> pieces);
  void request_exit(int code);

  Status build_tray(const std::vector<TrayMenuItem>& items);

  // What gives up the single-instance guard; run once, on the UI thread.
  void set_single_instance_release(std::function<void()> release) {
    release_guard_ = std::move(release);
  }
  Status release_single_instance();

  Status show_window(const std::string& label);
  Status hide_window(const std::string& label);
  Status focus_window(const std::string& label);
  std::optional<WindowRect> window_outer_rect(const std::string& label);

  QWebEngineProfile* profile() const { return profile_; }
  // The tray as the user reaches it; none before the setup hook built it.
  QSystemTrayIcon* tray() const { return tray_; }
  QMenu* tray_menu() const { return tray_menu_; }

  // Destroys the windows (views before pages before the profile, which is what
  // flushes local storage) and unhooks every handle.
  void shut_down();

 private:
  void deliver_event(const QString& name, const QString& payload);

  std::shared_ptr<DesktopLink> link_;
  QWebEngineProfile* profile_ = nullptr;
  AssetSchemeHandler* scheme_handler_ = nullptr;
  std::map<std::string, QPointer<AppWindow>> windows_;
  quint64 next_serial_ = 1;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  SharedStates states_;
  CommandTable table_;
  std::function<void()> release_guard_;
  bool shut_down_ = false;
  ReplyDelivery replies_;
};

// Missing-window text shared by the window operations.
std::string window_not_found_text(const std::string& label);

// Opens a URL or path with the desktop's handler (xdg-open); its error text on failure.
Status open_with_desktop(const std::string& target);

// Registers the commands the end-to-end suite drives the program with. Built
// only with the CMake option TARNWICK_E2E_HOOKS, and called only when
// TARNWICK_E2E_HOOKS=1 is in the environment too.
void register_e2e_commands(CommandTable& table);
void register_e2e_window_commands(CommandTable& table);

}  // namespace tarnwick::shell
