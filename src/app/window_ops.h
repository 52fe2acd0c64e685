#pragma once
// The window logic of the shell without Qt: the overlay's toggling and docking,
// the focus rule that keeps the overlay above `main`, the window commands, the
// capture steps and the window-list filter. The shell supplies the desktop
// through AppHandle and ScreenSource.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/window_list.h"

namespace tarnwick {

// Shared by hide_to_tray and bring_window_to_front.
inline constexpr std::string_view kMainWindowMissing = "未找到主窗口";

// Where the overlay goes beside `main`, from the outer rectangle of `main`.
struct DockPlacement {
  int32_t x = 0, y = 0;            // overlay's outer position
  uint32_t width = 0, height = 0;  // overlay's inner size
};
DockPlacement dock_beside(int32_t x, int32_t y, int32_t width, int32_t height);

enum class WindowEventKind { Focus, Moved, Resized, Other };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  bool focused = false;  // for Focus
};

// Every event of every window comes here; failures are dropped.
void on_main_window_event(AppHandle& app, std::string_view label, const WindowEvent& ev);

Status toggle_skill_overlay(AppHandle& app);
Status hide_to_tray(AppHandle& app);
Status bring_window_to_front(AppHandle& app);
// {x, y, width, height} or null; prints one line to `err` when found.
ojson get_main_window_rect(AppHandle& app, std::ostream& err);

// Shortest decimal text that reads back as the same double; integral values
// have no fractional part ("-8", "960", "1.5").
std::string shortest_number(double v);

// ------------------------------------------------------------------ capture

// The screens of the desktop. Images are opaque to the core.
class ScreenSource {
 public:
  using Image = std::shared_ptr<const void>;
  virtual ~ScreenSource() = default;
  // Number of screens; an error text when they cannot be listed.
  virtual Result<size_t> count_screens() = 0;
  virtual Result<Image> grab_screen(size_t index) = 0;
  virtual Status write_png(const Image& image, const std::filesystem::path& path) = 0;
  // Lets the window system act on what was asked of it (a hidden `main` must
  // be gone from the screen), then waits.
  virtual void settle(std::chrono::milliseconds wait) = 0;
};

// The desktop's screens; the shell installs its own at start. Null: none.
void set_screen_source(std::shared_ptr<ScreenSource> source);
std::shared_ptr<ScreenSource> screen_source();

// "tarnwick_capture_<secs>.png"; 0 before the epoch.
std::string capture_file_name(std::chrono::system_clock::time_point now);

// The shared steps: the data URL of the first screen or the failing step's text.
Result<std::string> capture_first_screen(ScreenSource& screens, const std::filesystem::path& dir,
                                         std::chrono::system_clock::time_point now);
// Hides `main`, waits, captures, shows and focuses `main` on every path.
Result<std::string> capture_screen(AppHandle& app, ScreenSource& screens,
                                   const std::filesystem::path& dir,
                                   std::chrono::system_clock::time_point now);

// -------------------------------------------------------------- window list

// The title as a 512-unit UTF-16 buffer would hold it: at most 511 units, a
// surrogate pair cut in half becomes U+FFFD, invalid UTF-8 becomes U+FFFD.
std::string clip_window_title(std::string_view title);

// Visible, titled, unowned, at least 50 × 30; largest area first, stable; at most 50.
std::vector<WindowInfo> select_visible_windows(const std::vector<TopLevelWindow>& windows);
ojson window_list_json(const std::vector<WindowInfo>& windows);

}  // namespace tarnwick
