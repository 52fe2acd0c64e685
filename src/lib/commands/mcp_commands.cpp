#include "db/mcp.h"
#include "lib/commands/commands.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_servers.h"

namespace tarnwick {

void register_mcp_commands(CommandTable& t) {
  t.add({"update_mcp_server",
         Mode::Sync,
         {text("id"), text("name"), text("transport"), opt(text("command")), opt(text("args")),
          opt(text("url")), opt(text("env")), opt(text("headers")), boolean("enabled"), db()},
         [](const Args& a) -> Reply {
           return reply_of(update_mcp_server_record(
               a.db(), a.text("id"), a.text("name"), a.text("transport"), a.opt_text("command"),
               a.opt_text("args"), a.opt_text("url"), a.opt_text("env"), a.opt_text("headers"),
               a.boolean("enabled")));
         }});
  t.add({"toggle_mcp_server_tool",
         Mode::Sync,
         {text("mcpServerId"), text("toolId"), boolean("enabled"), db()},
         [](const Args& a) -> Reply {
           return reply_of(set_mcp_server_tool_link(a.db(), a.text("mcpServerId"), a.text("toolId"),
                                                    a.boolean("enabled")));
         }});
  t.add({"read_mcp_config", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           return reply_of(read_mcp_config(a.text("toolId")));
         }});
  t.add({"sync_mcp_config", Mode::Sync, {text("toolId"), db()}, [](const Args& a) -> Reply {
           return reply_of(sync_mcp_config(a.db(), a.text("toolId")));
         }});

  // The dispatcher runs these on the blocking pool: a stop may wait about
  // two seconds for a server to go.
  t.add({"start_mcp_server", Mode::Async, {text("id"), db()}, [](const Args& a) -> Reply {
           return reply_of(start_mcp_server(a.db(), a.text("id")));
         }});
  t.add({"stop_mcp_server", Mode::Async, {text("id"), db()}, [](const Args& a) -> Reply {
           return reply_of(stop_mcp_server(a.db(), a.text("id")));
         }});
  t.add({"start_all_mcp", Mode::Async, {db()}, [](const Args& a) -> Reply {
           return reply_of(start_all_mcp(a.db()));
         }});
  t.add({"stop_all_mcp", Mode::Async, {db()}, [](const Args& a) -> Reply {
           return ojson(stop_all_mcp(a.db()));
         }});
}

}  // namespace tarnwick
