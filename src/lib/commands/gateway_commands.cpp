/*
 * Registers the commands that start, stop and query the local gateway and build its addresses.
 * Starting, stopping and status work on one shared gateway state, while the two address commands
 * compute from their arguments alone.
 */
#include "app/gateway_settings.h"
#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_gateway_commands(CommandTable& t) {
  t.add({"start_local_gateway",
         Mode::Async,
         {state(), text("upstreamBaseUrl"), text("apiKey"), u16("port")},
         [](const Args& a) -> Reply {
           // Settings go into the state before the start that uses it. Without an open store the
           // start goes ahead with the state as it stands.
           if (Database* db = a.context_db()) apply_gateway_settings(*db, a.state());
           // Passes shared ownership, so the gateway can keep the state alive after this call
           // returns.
           auto r = start_local_gateway(a.state().shared_from_this(), a.text("upstreamBaseUrl"),
                                        a.text("apiKey"), a.u16("port"));
           if (!r) return Err(r.error());
           return ojson(r.value());
         }});
  t.add({"stop_local_gateway", Mode::Async, {state()}, [](const Args& a) -> Reply {
           stop_local_gateway(a.state());
           return ojson(nullptr);
         }});
  t.add({"local_gateway_status", Mode::Sync, {state()}, [](const Args& a) -> Reply {
           return local_gateway_status(a.state());
         }});
  t.add({"build_gateway_url",
         Mode::Sync,
         {text("upstreamBaseUrl"), u16("port")},
         [](const Args& a) -> Reply {
           return ojson(build_gateway_url(a.text("upstreamBaseUrl"), a.u16("port")));
         }});
  t.add({"get_gateway_local_url", Mode::Sync, {u16("port")}, [](const Args& a) -> Reply {
           return ojson(gateway_local_url(a.u16("port")));
         }});
}

}  // namespace tarnwick
