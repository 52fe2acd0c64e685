/*
 * Connects the page's template commands to the stored templates: save, update, delete and a check
 * that one exists. A template has a name, a description and a map named toolProviderMap, which is
 * passed on as decoded.
 */
#include "db/templates.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_template_commands(CommandTable& t) {
  t.add({"save_config_template",
         Mode::Sync,
         {text("name"), text("description"), text_map("toolProviderMap"), db()},
         [](const Args& a) -> Reply {
           auto r = insert_config_template(a.db(), a.text("name"), a.text("description"),
                                           a.text_map("toolProviderMap"));
           // The page sends no id when saving, so the stored record is sent back and not just a
           // success.
           if (!r) return Err(r.error());
           return to_json(*r);
         }});
  t.add({"update_config_template",
         Mode::Sync,
         {text("id"), text("name"), text("description"), text_map("toolProviderMap"), db()},
         [](const Args& a) -> Reply {
           // No field is optional, so an update has to carry the unchanged ones as well.
           return reply_of(update_config_template_record(a.db(), a.text("id"), a.text("name"),
                                                         a.text("description"),
                                                         a.text_map("toolProviderMap")));
         }});
  t.add({"delete_config_template", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           return reply_of(delete_config_template(a.db(), a.text("id")));
         }});
  // Only confirms that the template exists: it switches no tool and writes no file.
  t.add({"apply_config_template", Mode::Sync, {text("id"), db()}, [](const Args& a) -> Reply {
           // The whole list is read and searched by id. A failed read is reported as its own
           // error, so it is not mistaken for a missing template.
           auto all = list_config_templates(a.db());
           if (!all) return Err(all.error());
           for (const auto& tpl : *all)
             if (tpl.id == a.text("id")) return ojson("applied");
           return Err("template not found");
         }});
}

}  // namespace tarnwick
