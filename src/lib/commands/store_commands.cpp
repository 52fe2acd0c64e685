#include "db/settings.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_store_commands(CommandTable& t) {
  t.add({"get_setting", Mode::Sync, {text("key"), db()}, [](const Args& a) -> Reply {
           auto v = get_setting(a.db(), a.text("key"));
           if (!v) return Err(v.error());
           return v->has_value() ? ojson(**v) : ojson(nullptr);
         }});
  t.add({"set_setting", Mode::Sync, {text("key"), text("value"), db()}, [](const Args& a) -> Reply {
           auto st = set_setting(a.db(), a.text("key"), a.text("value"));
           if (!st) return Err(st.error());
           return ojson(nullptr);
         }});
}

}  // namespace tarnwick
