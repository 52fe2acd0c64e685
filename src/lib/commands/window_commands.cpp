/*
 * Lets the page move its window, take screen captures and list the visible windows. Captures reach
 * the screen through a ScreenSource; without an installed one, NoScreens takes its place and
 * answers with errors, so the capture code never meets a null source.
 */
#include <iostream>
#include <thread>

#include "app/window_ops.h"
#include "common/clock.h"
#include "common/temp_dir.h"
#include "lib/commands/commands.h"
#include "platform/window_list.h"

namespace tarnwick {

namespace {

// Stands in when the shell installed no screens (a headless run).
class NoScreens : public ScreenSource {
 public:
  Result<size_t> count_screens() override { return Err("no display"); }
  Result<Image> grab_screen(size_t) override { return Err("no display"); }
  Status write_png(const Image&, const std::filesystem::path&) override {
    return Err("no display");
  }
  // The wait is kept even without a display, so a caller that lets the screen settle takes as long
  // as with one.
  void settle(std::chrono::milliseconds wait) override { std::this_thread::sleep_for(wait); }
};

// Never null. The source is asked for at each capture, so one installed after registration is
// still used.
std::shared_ptr<ScreenSource> screens() {
  auto s = screen_source();
  return s ? s : std::make_shared<NoScreens>();
}

}  // namespace

void register_window_commands(CommandTable& t) {
  t.add({"hide_to_tray", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           return reply_of(hide_to_tray(a.app()));
         }});
  t.add({"bring_window_to_front", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           return reply_of(bring_window_to_front(a.app()));
         }});
  t.add({"get_main_window_rect", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           return get_main_window_rect(a.app(), std::cerr);
         }});
  t.add({"toggle_skill_overlay", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           return reply_of(toggle_skill_overlay(a.app()));
         }});
  t.add({"capture_screen", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           // The pointer from screens() lives until the end of this statement, which covers the
           // capture. A reference kept beyond it could outlive a NoScreens made just for this
           // call.
           return reply_of(
               capture_screen(a.app(), *screens(), per_user_temp_dir(), system_clock().now()));
         }});
  t.add({"capture_immediate", Mode::Sync, {}, [](const Args&) -> Reply {
           // Takes no application handle, unlike capture_screen, so the capture cannot act on the
           // window through one.
           return reply_of(
               capture_first_screen(*screens(), per_user_temp_dir(), system_clock().now()));
         }});
  t.add({"get_visible_windows", Mode::Sync, {}, [](const Args&) -> Reply {
           // An enumeration that fails lists what it met, here nothing.
           auto all = enumerate_top_level_windows();
           // The empty vector is spelled out with its type because both arms of the conditional
           // need a common one.
           return window_list_json(
               select_visible_windows(all ? *all : std::vector<TopLevelWindow>{}));
         }});
}

}  // namespace tarnwick
