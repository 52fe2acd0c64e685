/*
 * Registers the commands that switch a tool's active provider and report its configuration.
 * Switching runs through two layers: the store records the new provider, then the tool's own files
 * are written from the result. The other commands only answer with what the store or the config
 * reader hands back. Errors travel back as Err text, while a missing value is answered as null.
 */
#include <iostream>

#include "config_writer/config_reader.h"
#include "config_writer/tool_config.h"
#include "db/tools.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_config_commands(CommandTable& t) {
  t.add({"activate_provider_for_tool",
         Mode::Sync,
         {text("toolId"), text("providerId"), db()},
         [](const Args& a) -> Reply {
           const std::string& tool = a.text("toolId");
           // The switch comes first because its result carries the address and key that the file
           // write needs, and the name that is answered.
           auto switched = set_tool_active_provider(a.db(), tool, a.text("providerId"));
           if (!switched) return Err(switched.error());
           // With the store released: file writes never block it. A failed
           // write leaves the switch recorded.
           Status written = write_tool_provider_config(tool, switched->base_url, switched->api_key);
           if (!written) return Err("写入配置失败: " + written.error());
           return ojson(switched->provider_name);
         }});
  t.add({"get_active_provider_for_tool",
         Mode::Sync,
         {text("toolId"), db()},
         [](const Args& a) -> Reply {
           auto v = get_active_provider_for_tool(a.db(), a.text("toolId"));
           if (!v) return Err(v.error());
           // Two layers: a failed lookup has already returned above, so an empty optional here
           // means no active provider and is answered as null.
           return v->has_value() ? ojson(**v) : ojson(nullptr);
         }});
  t.add({"get_tool_api_config", Mode::Sync, {text("toolId"), db()}, [](const Args& a) -> Reply {
           std::cerr << "[DEBUG] get_tool_api_config called with tool_id='" << a.text("toolId")
                     << "'" << std::endl;
           auto r = load_tool_api_config(a.db(), a.text("toolId"));
           if (!r) return Err(r.error());
           return to_json(*r);
         }});
  t.add({"get_current_tool_config", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           auto s = get_current_tool_config(a.text("toolId"));
           // This reader has no error text to pass on, so an empty result becomes null.
           return s ? to_json(*s) : ojson(nullptr);
         }});
  t.add({"get_all_tool_configs", Mode::Sync, {}, [](const Args&) -> Reply {
           ojson out = ojson::array();
           for (const auto& c : get_all_tool_configs()) out.push_back(to_json(c));
           return out;
         }});
}

}  // namespace tarnwick
