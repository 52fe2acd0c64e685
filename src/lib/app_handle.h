#pragma once
// The only way the core reaches the desktop shell. The Qt shell implements it;
// tests use the recording fake in tests/support/recording_app.h.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

class Database;
class GatewayState;

struct WindowRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// One top-level window of the desktop, as the window list reports it.
struct WindowInfo {
  std::string hwnd;
  std::string title;
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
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
};

}  // namespace tarnwick
