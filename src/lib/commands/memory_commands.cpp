/*
 * Registers the commands that list, save and delete a tool's memory files. Listing goes by tool
 * id, while saving and deleting take a path from the page.
 */
#include "config_writer/memory_files.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_memory_commands(CommandTable& t) {
  t.add({"get_memory_files", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           auto files = get_memory_files(a.text("toolId"));
           if (!files) return Err(files.error());
           ojson out = ojson::array();
           // No files gives an empty array, not null; a failed listing has already returned its
           // error above.
           for (const auto& f : *files) out.push_back(to_json(f));
           return out;
         }});
  t.add({"save_memory_file",
         Mode::Sync,
         {file_path("path"), text("content")},
         [](const Args& a) -> Reply {
           return reply_of(save_memory_file(a.path("path").native(), a.text("content")));
         }});
  t.add({"delete_memory_file", Mode::Sync, {file_path("path")}, [](const Args& a) -> Reply {
           return reply_of(delete_memory_file(a.path("path").native()));
         }});
}

}  // namespace tarnwick
