// Commands the end-to-end suite drives the program with: an event emitted from
// a worker thread, and a second window. Compiled only with the CMake option
// TARNWICK_E2E_HOOKS and registered only under TARNWICK_E2E_HOOKS=1.
#include <QMetaObject>

#include "shell/app_window.h"
#include "shell/desktop_app.h"

namespace tarnwick::shell {

void register_e2e_commands(CommandTable& t) {
  register_e2e_window_commands(t);
  t.add({"e2e_emit_from_worker",
         Mode::Async,
         {text("event"), any("payload"), app()},
         [](const Args& a) -> Reply {
           a.app().emit_event(a.text("event"), ojson(a.any("payload")));
           return ojson(nullptr);
         }});
  t.add({"e2e_open_second_window", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           auto* handle = dynamic_cast<ShellAppHandle*>(&a.app());
           if (!handle) return Err("not a desktop window");
           DesktopApp* desktop = nullptr;
           {
             std::lock_guard<std::mutex> lock(handle->link()->mutex);
             desktop = handle->link()->app;
           }
           // Sync commands run on the UI thread, where the desktop lives.
           if (!desktop) return Err("the desktop is gone");
           desktop->create_window(skill_overlay_spec());
           return ojson(nullptr);
         }});
}

}  // namespace tarnwick::shell
