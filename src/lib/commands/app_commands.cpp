#include <iostream>

#include "lib/commands/commands.h"
#include "process/shell_open.h"

namespace tarnwick {

void register_app_commands(CommandTable& t) {
  t.add({"get_app_version", Mode::Sync, {}, [](const Args&) -> Reply { return ojson("0.1.2"); }});
  // The reply goes out before the loop ends: the exit request is queued behind it.
  t.add({"exit_app", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           std::cerr << "[exit_app] invoked, calling app.exit(0)" << std::endl;
           a.app().exit(0);
           return ojson(nullptr);
         }});
  t.add({"open_url", Mode::Sync, {text("url")}, [](const Args& a) -> Reply {
           auto st = shell_open(a.text("url"));
           if (!st) return Err(st.error());
           return ojson(nullptr);
         }});
}

}  // namespace tarnwick
