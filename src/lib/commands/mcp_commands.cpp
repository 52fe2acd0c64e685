/*
 * Registers the commands for MCP servers in three groups. The first reads and edits stored records
 * and their links to tools, the second reads or syncs a tool's config, and the third starts and
 * stops servers. Apart from reading a tool's config, they all work from the store passed with the
 * call. The process commands are asynchronous, while the record and config commands are
 * synchronous.
 */
#include "db/mcp.h"
#include "lib/commands/commands.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_servers.h"

namespace tarnwick {

namespace {

// The stored servers and their links to the tools, without touching a process
// or a tool's file.
void register_mcp_record_rows(CommandTable& t) {
  t.add({"get_mcp_servers", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           auto v = get_mcp_servers(a.db());
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_mcp_server", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           auto v = get_mcp_server(a.db(), a.text("id"));
           if (!v) return Err(v.error());
           // A missing id isn't an error: the lookup succeeded with an empty optional and the page
           // gets null. Only a failed lookup answers with an error.
           return v->has_value() ? to_json(**v) : ojson(nullptr);
         }});
  t.add({"add_mcp_server",
         Mode::Sync,
         {text("id"), text("name"), text("transport"), opt(text("command")), opt(text("args")),
          opt(text("url")), opt(text("env")), opt(text("headers")), db()},
         [](const Args& a) -> Reply {
           // Absent optional fields are passed on as empty optionals, not as empty text, so the
           // two remain distinct for the record function. Which fields a transport needs isn't
           // checked here.
           return reply_of(add_mcp_server(
               a.db(), a.text("id"), a.text("name"), a.text("transport"), a.opt_text("command"),
               a.opt_text("args"), a.opt_text("url"), a.opt_text("env"), a.opt_text("headers")));
         }});
  t.add({"delete_mcp_server", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           return reply_of(delete_mcp_server(a.db(), a.text("id")));
         }});
  t.add(
      {"get_mcp_server_tools", Mode::Sync, {text("mcpServerId"), db()}, [](const Args& a) -> Reply {
         // Looks from the server to its tools; get_tool_mcp_servers below goes the other way, from
         // a tool to its servers.
         auto v = get_mcp_server_tools(a.db(), a.text("mcpServerId"));
         if (!v) return Err(v.error());
         return to_json_array(*v);
       }});
  t.add({"get_tool_mcp_servers", Mode::Sync, {text("toolId"), db()}, [](const Args& a) -> Reply {
           auto v = get_tool_mcp_servers(a.db(), a.text("toolId"));
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_mcp_topology", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return reply_of(get_mcp_topology(a.db()));
         }});
}

}  // namespace

void register_mcp_commands(CommandTable& t) {
  // Fills the same table, so the record commands and those below are registered by one call.
  register_mcp_record_rows(t);
  t.add({"update_mcp_server",
         Mode::Sync,
         {text("id"), text("name"), text("transport"), opt(text("command")), opt(text("args")),
          opt(text("url")), opt(text("env")), opt(text("headers")), boolean("enabled"), db()},
         [](const Args& a) -> Reply {
           // Takes the whole record rather than a patch, so the page sends the required fields
           // again even to change one of them. Unlike adding, it also carries the enabled flag.
           return reply_of(update_mcp_server_record(
               a.db(), a.text("id"), a.text("name"), a.text("transport"), a.opt_text("command"),
               a.opt_text("args"), a.opt_text("url"), a.opt_text("env"), a.opt_text("headers"),
               a.boolean("enabled")));
         }});
  t.add({"toggle_mcp_server_tool",
         Mode::Sync,
         {text("mcpServerId"), text("toolId"), boolean("enabled"), db()},
         [](const Args& a) -> Reply {
           // Enabled belongs to the pair of server and tool here, whereas the flag in
           // update_mcp_server is passed for the server itself.
           return reply_of(set_mcp_server_tool_link(a.db(), a.text("mcpServerId"), a.text("toolId"),
                                                    a.boolean("enabled")));
         }});
  t.add({"read_mcp_config", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           // Takes no store: the answer depends on the tool id alone, while the sync below needs
           // the store as well.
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
           // The result is turned straight into JSON with no error branch, unlike start_all_mcp,
           // whose result goes through reply_of.
           return ojson(stop_all_mcp(a.db()));
         }});
}

}  // namespace tarnwick
