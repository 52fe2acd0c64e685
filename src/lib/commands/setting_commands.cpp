#include "db/service_settings.h"
#include "db/settings.h"
#include "lib/commands/commands.h"
#include "lib/commands/setting_question.h"

namespace tarnwick {

void register_setting_commands(CommandTable& t) {
  t.add({"get_setting", Mode::Sync, {text("key"), db()}, [](const Args& a) -> Reply {
           // Credentials are stored here too; the page only ever writes them.
           if (is_secret_setting(a.text("key"))) return ojson(nullptr);
           auto v = get_setting(a.db(), a.text("key"));
           if (!v) return Err(v.error());
           return v->has_value() ? ojson(**v) : ojson(nullptr);
         }});
  // Asynchronous because a guarded key is answered once the user has
  // answered, on the UI thread; the call holds no thread meanwhile.
  t.add(
      {"set_setting", Mode::Async, {text("key"), text("value"), db()}, [](const Args& a) -> Reply {
         const std::string& key = a.text("key");
         if (is_guarded_setting(key)) {
           change_setting_when_allowed(a, key, a.text("value"));
           return ojson(nullptr);
         }
         return reply_of(set_setting(a.db(), key, a.text("value")));
       }});
}

}  // namespace tarnwick
