#include "config_writer/config_file.h"
#include "db/export_import.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_data_commands(CommandTable& t) {
  t.add({"export_all_configs", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           auto doc = build_config_export(a.db());
           if (!doc) return Err(doc.error());
           return reply_of(render_config_json(*doc));
         }});
  // The answer is the summary text ("导入完成: ..."); no tool's files change.
  t.add({"import_all_configs",
         Mode::Sync,
         {any("data"), boolean("merge"), db()},
         [](const Args& a) -> Reply {
           // The page reads the counts and `message` from the summary object.
           return reply_of(apply_config_import(a.db(), a.any("data"), a.boolean("merge")));
         }});
}

}  // namespace tarnwick
