/*
 * Gives the page its commands on command-line tools: the stored list, detection, npm installs,
 * launching, versions and conflicts. Detecting and remembering are separate calls: the detect
 * handlers take no database, and a find is kept when the page passes it to save_detection_cache.
 * The two checks that wait on something outside the program hand their work to run_blocking, while
 * the other handlers do theirs directly.
 */
#include <exception>
#include <string>

#include "common/runtime.h"
#include "db/detection_cache.h"
#include "db/tools.h"
#include "lib/commands/commands.h"
#include "tools/conflicts.h"
#include "tools/detection.h"
#include "tools/launch.h"
#include "tools/npm_ops.h"
#include "tools/versions.h"

namespace tarnwick {

namespace {

// What the last detection found, kept so that a start need not look again.
void register_detection_cache_rows(CommandTable& t) {
  t.add({"has_detected_before", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return ojson(has_detected_before(a.db()));
         }});
  t.add({"save_detection_cache",
         Mode::Sync,
         {text_bool_list("results"), db()},
         [](const Args& a) -> Reply {
           return reply_of(save_detection_cache(a.db(), a.text_bool_list("results")));
         }});
  t.add({"load_detection_cache", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           auto v = load_detection_cache(a.db());
           if (!v) return Err(v.error());
           ojson out = ojson::array();
           // Each entry is a pair with the id at index 0 and the flag at index 1, for example
           // ["a",true].
           for (const auto& [id, installed] : *v) out.push_back(ojson::array({id, installed}));
           return out;
         }});
  t.add({"clear_detection_cache", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return reply_of(clear_detection_cache(a.db()));
         }});
  // The cache dialog's command; its wire form names no store, so a call that
  // comes before the store is open is refused here.
  t.add({"clear_all_cache", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           // Looked up when the command runs and not when it is registered, so a store opened in
           // between is found.
           Database* store = a.context_db();
           if (!store) return Err("the store is not open yet");
           return reply_of(clear_detection_cache(*store));
         }});
}

}  // namespace

void register_tool_commands(CommandTable& t) {
  t.add({"get_cli_tools", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           auto v = get_cli_tools(a.db());
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_cli_tools_with_installed", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           // The result goes in unopened, a failure included, so cli_tools_with_installed decides
           // what a failed read answers.
           return cli_tools_with_installed(get_cli_tools(a.db()));
         }});
  t.add({"detect_tools_detail", Mode::Sync, {}, [](const Args&) -> Reply {
           ojson out = ojson::array();
           // Sends an object for each tool; detect_installed_tools_cmd below sends bare ids.
           for (const auto& d : detect_tools_detail()) out.push_back(to_json(d));
           return out;
         }});
  t.add({"detect_installed_tools_cmd", Mode::Sync, {}, [](const Args&) -> Reply {
           ojson out = ojson::array();
           for (const auto& id : detect_installed_tools()) out.push_back(id);
           return out;
         }});
  register_detection_cache_rows(t);

  t.add({"install_npm_tool",
         Mode::Sync,
         {text("toolId"), text("npmPackage")},
         [](const Args& a) -> Reply {
           // Installing needs the package name beside the tool id. Upgrading and uninstalling
           // below get the id alone, and install_npm_package gets a package with no tool tied to
           // it.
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
           // Copied so that the task can own its text: the lambda captures id by value and runs
           // elsewhere, and it should not lean on the arguments of this call.
           std::string id = a.text("toolId");
           // get() waits for the task and yields its result. Nothing is caught here, so an
           // exception from it leaves the handler, unlike in check_tool_upgrade.
           return reply_of(run_blocking([id] { return fetch_npm_latest_version(id); }).get());
         }});
  t.add({"check_tool_upgrade", Mode::Async, {text("toolId")}, [](const Args& a) -> Reply {
           std::string id = a.text("toolId");
           try {
             // The get() has to stay inside the try, since that is where a failure of the task
             // surfaces in this handler.
             return run_blocking([id] { return check_tool_upgrade(id); }).get();
           } catch (const std::exception&) {
             // A check that throws is answered with two empty texts and false, not with an error,
             // so the page reads it as no upgrade found. Exceptions that do not derive from
             // std::exception are not caught.
             return ojson::array({"", "", false});
           }
         }});

  t.add({"diagnose_tool_conflicts", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           // The diagnosis is one object, not a list; if it fails, its error is sent on before *r
           // is read.
           auto r = diagnose_tool_conflicts(a.text("toolId"));
           if (!r) return Err(r.error());
           return to_json(*r);
         }});
}

}  // namespace tarnwick
