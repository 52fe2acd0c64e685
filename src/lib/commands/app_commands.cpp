#include <iostream>

#include "common/ascii.h"
#include "lib/commands/commands.h"
#include "process/shell_open.h"

namespace tarnwick {

namespace {

bool is_web_or_mail_link(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  const std::string scheme = ascii_lower(std::string_view(url).substr(0, colon));
  if (scheme == "mailto") return colon + 1 < url.size();
  return (scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") == 0 &&
         url.size() > colon + 3;
}

}  // namespace

void register_app_commands(CommandTable& t) {
  t.add({"get_app_version", Mode::Sync, {}, [](const Args&) -> Reply { return ojson("0.1.2"); }});
  // The reply goes out before the loop ends: the exit request is queued behind it.
  t.add({"exit_app", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           std::cerr << "[exit_app] invoked, calling app.exit(0)" << std::endl;
           a.app().exit(0);
           return ojson(nullptr);
         }});
  t.add({"open_url", Mode::Sync, {text("url")}, [](const Args& a) -> Reply {
           // The desktop's handler opens files and runs registered programs
           // for other schemes; only web and mail links go to it.
           if (!is_web_or_mail_link(a.text("url")))
             return Err("only http, https and mailto links can be opened");
           return reply_of(shell_open(a.text("url")));
         }});
}

}  // namespace tarnwick
