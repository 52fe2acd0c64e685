/*
 * Decides when the overlay is created, shown, hidden, raised and docked beside `main`, and turns a
 * screen grab and a list of top-level windows into values a page can use. Each window operation
 * asks AppHandle for the current state and keeps none here; the one thing shared between calls is
 * the screen source, held behind a mutex. A capture runs hide, wait, grab, write, read back,
 * delete, then shows `main` again. The window list goes through select_visible_windows first and
 * window_list_json second.
 */
#include "app/window_ops.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <sstream>
#include <system_error>

#include "common/base64.h"
#include "common/fs.h"
#include "common/utf8.h"

namespace tarnwick {

namespace {

const std::string kMain(kMainWindowLabel);
const std::string kOverlay(kSkillOverlayLabel);

constexpr int32_t kDockOverlap = 16;
constexpr uint32_t kDockWidth = 184;
constexpr int32_t kDockHeightReduction = 8;

constexpr std::chrono::milliseconds kHideWait(400);
constexpr size_t kTitleUnits = 511;  // a 512-unit buffer less its terminator
constexpr int64_t kMinWidth = 50;
constexpr int64_t kMinHeight = 30;
constexpr size_t kMaxListed = 50;

}  // namespace

// The overlay's left edge lies 16 units inside the right edge of `main`. For x=100, y=50,
// width=960, height=640 the result is x=1044, y=50, width 184 and height 632.
DockPlacement dock_beside(int32_t x, int32_t y, int32_t width, int32_t height) {
  DockPlacement p;
  // Wrapping 32-bit sums, as the window system's coordinates are 32-bit.
  p.x = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(width) -
                             static_cast<uint32_t>(kDockOverlap));
  p.y = y;
  p.width = kDockWidth;
  // A height of 8 or less gives 0; without the test the negative difference would become a huge
  // unsigned height.
  p.height =
      height > kDockHeightReduction ? static_cast<uint32_t>(height - kDockHeightReduction) : 0;
  return p;
}

void on_main_window_event(AppHandle& app, std::string_view label, const WindowEvent& ev) {
  if (ev.kind == WindowEventKind::Focus) {
    if (!app.window_exists(kOverlay)) return;
    // The overlay stays above everything only while the user works in `main`;
    // clicking the overlay itself brings it back on top.
    if (label == kMainWindowLabel)
      (void)app.set_always_on_top(kOverlay, ev.focused);
    else if (label == kSkillOverlayLabel && ev.focused)
      (void)app.set_always_on_top(kOverlay, true);
    return;
  }
  // Only `main` moving or resizing docks the overlay. Its own events are ignored, so dragging it
  // does not snap it back and placing it below cannot start a loop.
  if (label != kMainWindowLabel ||
      (ev.kind != WindowEventKind::Moved && ev.kind != WindowEventKind::Resized))
    return;
  if (!app.window_exists(kOverlay)) return;
  // WindowEvent carries no geometry, so the rectangle is read afresh; if that fails the overlay
  // stays where it is.
  auto outer = app.window_outer_rect(kMain);
  if (!outer) return;
  const DockPlacement p =
      dock_beside(static_cast<int32_t>(outer->x), static_cast<int32_t>(outer->y),
                  static_cast<int32_t>(outer->width), static_cast<int32_t>(outer->height));
  (void)app.set_outer_position(kOverlay, p.x, p.y);
  (void)app.set_inner_size(kOverlay, p.width, p.height);
}

// A missing overlay is created, a visible one is hidden, and a hidden one is shown and then
// focused. If its visibility cannot be read, nothing is changed.
Status toggle_skill_overlay(AppHandle& app) {
  if (!app.window_exists(kOverlay)) return app.create_skill_overlay();
  auto visible = app.window_visible(kOverlay);
  if (!visible) return Err(visible.error());
  if (*visible) return app.hide_window(kOverlay);
  if (auto st = app.show_window(kOverlay); !st) return st;
  return app.focus_window(kOverlay);
}

Status hide_to_tray(AppHandle& app) {
  if (!app.window_exists(kMain)) return Err(std::string(kMainWindowMissing));
  // With no tray to bring it back from, a hidden window would be lost to the
  // user; minimising keeps it on the taskbar.
  if (!app.tray_available()) return app.minimize_window(kMain);
  return app.hide_window(kMain);
}

// Shows before focusing, and the first failing step ends the call with its error, so always-on-top
// is cleared only after both succeed.
Status bring_window_to_front(AppHandle& app) {
  if (!app.window_exists(kMain)) return Err(std::string(kMainWindowMissing));
  if (auto st = app.show_window(kMain); !st) return st;
  if (auto st = app.focus_window(kMain); !st) return st;
  return app.set_always_on_top(kMain, false);
}

std::string shortest_number(double v) {
  char buf[64];
  // The shortest form of a double takes at most 24 characters, so 64 bytes cannot run out and the
  // error code needs no check.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

ojson get_main_window_rect(AppHandle& app, std::ostream& err) {
  if (!app.window_exists(kMain)) return nullptr;
  auto r = app.window_outer_rect(kMain);
  if (!r) return nullptr;
  err << "[get_main_window_rect] x=" << shortest_number(r->x) << " y=" << shortest_number(r->y)
      << " w=" << shortest_number(r->width) << " h=" << shortest_number(r->height) << "\n";
  err.flush();
  // Built key by key, so the page sees the members in ascending byte order of
  // their names, as every such object on the wire.
  ojson out = ojson::object();
  out["height"] = r->height;
  out["width"] = r->width;
  out["x"] = r->x;
  out["y"] = r->y;
  return out;
}

// ------------------------------------------------------------------ capture

namespace {
// Guards the pointer only, not the calls made on the source.
std::mutex g_screen_mutex;
std::shared_ptr<ScreenSource> g_screen_source;
}  // namespace

void set_screen_source(std::shared_ptr<ScreenSource> source) {
  std::lock_guard lock(g_screen_mutex);
  g_screen_source = std::move(source);
}

// Returns a shared owner, so a source in use stays alive even if set_screen_source replaces it
// meanwhile.
std::shared_ptr<ScreenSource> screen_source() {
  std::lock_guard lock(g_screen_mutex);
  return g_screen_source;
}

std::string capture_file_name(std::chrono::system_clock::time_point now) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return "tarnwick_capture_" + std::to_string(secs < 0 ? 0 : secs) + ".png";
}

Result<std::string> capture_first_screen(ScreenSource& screens, const std::filesystem::path& dir,
                                         std::chrono::system_clock::time_point now) {
  auto count = screens.count_screens();
  if (!count) return Err("获取屏幕列表失败: " + count.error());
  if (*count == 0) return Err("未检测到可用屏幕");
  auto image = screens.grab_screen(0);
  if (!image) return Err("截屏失败: " + image.error());
  const std::filesystem::path file = dir / capture_file_name(now);
  if (auto st = screens.write_png(*image, file); !st) return Err("保存截屏失败: " + st.error());
  auto bytes = read_file_bytes(file);
  if (!bytes) return Err("读取截屏失败: " + bytes.error());
  // The bytes are already in memory, so a failed removal is ignored and must not throw away the
  // capture.
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return "data:image/png;base64," + base64_encode(*bytes);
}

Result<std::string> capture_screen(AppHandle& app, ScreenSource& screens,
                                   const std::filesystem::path& dir,
                                   std::chrono::system_clock::time_point now) {
  // `main` would otherwise be in the picture; a failure to hide it does not stop the capture.
  if (app.window_exists(kMain)) (void)app.hide_window(kMain);
  screens.settle(kHideWait);
  auto out = capture_first_screen(screens, dir, now);
  // Existence is asked again because `main` may have closed during the wait. The result is held in
  // `out` until here so that a failed capture also restores the window.
  if (app.window_exists(kMain)) {
    (void)app.show_window(kMain);
    (void)app.focus_window(kMain);
  }
  return out;
}

// -------------------------------------------------------------- window list

std::string clip_window_title(std::string_view title) {
  std::u32string cps = utf8_to_u32(title);
  std::u32string out;
  size_t units = 0;
  for (char32_t c : cps) {
    const size_t need = c > 0xFFFF ? 2 : 1;
    // After 510 single units a character above U+FFFF would need 512, so U+FFFD takes the last
    // place. After 511 units nothing is added.
    if (units + need > kTitleUnits) {
      // Only the high half of the pair fits; alone it is not a character.
      if (units < kTitleUnits) out.push_back(U'\uFFFD');
      break;
    }
    out.push_back(c);
    units += need;
  }
  return u32_to_utf8(out);
}

std::vector<WindowInfo> select_visible_windows(const std::vector<TopLevelWindow>& windows) {
  struct Entry {
    WindowInfo info;
    int64_t area;
  };
  std::vector<Entry> kept;
  for (const auto& w : windows) {
    if (!w.visible) continue;
    // Clipping comes before the blank test, so a title whose first 511 units are all white space
    // is dropped.
    std::string title = clip_window_title(w.title);
    if (trim_unicode(title).empty()) continue;
    if (w.has_owner) continue;
    if (!w.outer) continue;
    // Widened before subtracting, so edges far apart cannot overflow. An inverted rectangle gives
    // a negative size and fails the minimum below.
    const int64_t width = int64_t(w.outer->right) - w.outer->left;
    const int64_t height = int64_t(w.outer->bottom) - w.outer->top;
    if (width < kMinWidth || height < kMinHeight) continue;
    std::ostringstream hex;
    // An id of 255 becomes "0xff".
    hex << "0x" << std::hex << w.id;
    kept.push_back({{hex.str(), std::move(title), w.outer->left, w.outer->top, w.outer->right,
                     w.outer->bottom},
                    width * height});
  }
  // Sorting comes before the limit of 50, so the smallest windows are the ones left out; equal
  // areas keep their input order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Entry& a, const Entry& b) { return a.area > b.area; });
  std::vector<WindowInfo> out;
  for (size_t i = 0; i < kept.size() && i < kMaxListed; ++i) out.push_back(std::move(kept[i].info));
  return out;
}

ojson window_list_json(const std::vector<WindowInfo>& windows) {
  // Starts as an array so that no windows gives [] and not null.
  ojson list = ojson::array();
  for (const auto& w : windows) {
    ojson o = ojson::object();
    o["hwnd"] = w.hwnd;
    o["title"] = w.title;
    o["left"] = w.left;
    o["top"] = w.top;
    o["right"] = w.right;
    o["bottom"] = w.bottom;
    list.push_back(std::move(o));
  }
  return list;
}

}  // namespace tarnwick
