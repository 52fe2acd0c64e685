#include <exception>
#include <string>

#include "common/runtime.h"
#include "db/tools.h"
#include "lib/commands/commands.h"
#include "tools/conflicts.h"
#include "tools/detection.h"
#include "tools/launch.h"
#include "tools/npm_ops.h"
#include "tools/versions.h"

namespace tarnwick {

void register_tool_commands(CommandTable& t) {
  t.add({"get_cli_tools_with_installed", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return cli_tools_with_installed(get_cli_tools(a.db()));
         }});
  t.add({"detect_tools_detail", Mode::Sync, {}, [](const Args&) -> Reply {
           ojson out = ojson::array();
           for (const auto& d : detect_tools_detail()) out.push_back(to_json(d));
           return out;
         }});
  t.add({"detect_installed_tools_cmd", Mode::Sync, {}, [](const Args&) -> Reply {
           ojson out = ojson::array();
           for (const auto& id : detect_installed_tools()) out.push_back(id);
           return out;
         }});

  t.add({"install_npm_tool",
         Mode::Sync,
         {text("toolId"), text("npmPackage")},
         [](const Args& a) -> Reply {
           return reply_of(install_npm_tool(a.text("toolId"), a.text("npmPackage")));
         }});
  t.add({"upgrade_npm_tool", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           return reply_of(upgrade_npm_tool(a.text("toolId")));
         }});
  t.add({"uninstall_npm_tool", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           return reply_of(uninstall_npm_tool(a.text("toolId")));
         }});
  t.add({"install_npm_package", Mode::Sync, {text("pkg")}, [](const Args& a) -> Reply {
           return reply_of(install_npm_package(a.text("pkg")));
         }});

  t.add({"launch_tool", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           return reply_of(launch_tool(a.text("toolId")));
         }});

  t.add({"get_tool_local_version", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           return reply_of(get_tool_local_version(a.text("toolId")));
         }});
  // Both asynchronous ones wait on a child process or a curl transfer, which
  // belong on the blocking pool so a burst of them cannot starve the workers
  // that serve the gateway and the chat.
  t.add({"get_tool_npm_version", Mode::Async, {text("toolId")}, [](const Args& a) -> Reply {
           std::string id = a.text("toolId");
           return reply_of(run_blocking([id] { return fetch_npm_latest_version(id); }).get());
         }});
  t.add({"check_tool_upgrade", Mode::Async, {text("toolId")}, [](const Args& a) -> Reply {
           std::string id = a.text("toolId");
           try {
             return run_blocking([id] { return check_tool_upgrade(id); }).get();
           } catch (const std::exception&) {
             return ojson::array({"", "", false});
           }
         }});

  t.add({"diagnose_tool_conflicts", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           auto r = diagnose_tool_conflicts(a.text("toolId"));
           if (!r) return Err(r.error());
           return to_json(*r);
         }});
}

}  // namespace tarnwick
