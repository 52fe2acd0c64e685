#pragma once
// The only way the core reaches the desktop shell. The Qt shell implements it;
// tests use the recording fake in tests/support/recording_app.h.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

class Database;
class GatewayState;

// The labels the shell gives its two windows.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kSkillOverlayLabel = "skill-overlay";

// A yes/no question for a native dialog over `main`. The "no" button is the
// default one, and closing the dialog answers no.
struct Confirmation {
  std::string title;
  std::string text;
  std::string yes = "安装";
  std::string no = "取消";
};

struct WindowRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// One top-level window of the desktop, as the window list reports it: the
// outer rectangle in physical pixels, right and bottom exclusive.
struct WindowInfo {
  std::string hwnd;
  std::string title;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers an event to every window. Callable from any thread; events from one
  // thread arrive in the order they were emitted.
  virtual void emit_event(const std::string& event, const ojson& payload) = 0;

  // Label of the window that made the call ("main", "skill-overlay").
  virtual std::string window_label() const = 0;

  // Ends the program through its one exit path.
  virtual void exit(int code) = 0;

  // Shared states registered at start-up; null before setup registered them.
  virtual Database* database() = 0;
  virtual GatewayState* gateway_state() = 0;

  // The program's application-data folder (created 0700).
  virtual std::string app_data_dir() = 0;

  // Window operations by label. A missing window is an error text.
  virtual Status show_window(const std::string& label) = 0;
  virtual Status hide_window(const std::string& label) = 0;
  virtual Status focus_window(const std::string& label) = 0;
  virtual std::optional<WindowRect> window_outer_rect(const std::string& label) = 0;

  // Opens a URL or path with the desktop's handler.
  virtual Status shell_open(const std::string& target) = 0;

  // The rest of the window operations. Positions and sizes are physical pixels.
  // The defaults describe a desktop without windows, so a handle that has none
  // (a headless one) needs no overrides.
  virtual bool window_exists(const std::string& label) {
    (void)label;
    return false;
  }
  virtual Result<bool> window_visible(const std::string& label) {
    return Err("window not found: " + label);
  }
  virtual Status set_always_on_top(const std::string& label, bool on) {
    (void)on;
    return Err("window not found: " + label);
  }
  virtual Status set_outer_position(const std::string& label, int32_t x, int32_t y) {
    (void)x, (void)y;
    return Err("window not found: " + label);
  }
  virtual Status set_inner_size(const std::string& label, uint32_t width, uint32_t height) {
    (void)width, (void)height;
    return Err("window not found: " + label);
  }
  virtual Status minimize_window(const std::string& label) {
    return Err("window not found: " + label);
  }
  // Creates the skill overlay window (visible) from its fixed definition.
  virtual Status create_skill_overlay() { return Err("windows are not available"); }
  // Whether the desktop shows tray icons at all; hiding to a tray that is not
  // there would leave no way back to the window.
  virtual bool tray_available() { return false; }
  // Asks the user a yes/no question in a native dialog over `main`; `answer`
  // runs once, on the UI thread, with the choice (false when no dialog could
  // be shown). Returns at once.
  virtual void ask_confirmation(const Confirmation& question, std::function<void(bool)> answer) {
    (void)question;
    answer(false);
  }
  // Gives up this copy's single-instance guard, so that a copy started next
  // runs as the first one instead of handing its arguments over to this one.
  // Callable from any thread; a handle without a guard has nothing to release.
  virtual Status release_single_instance() { return {}; }
};

}  // namespace tarnwick
