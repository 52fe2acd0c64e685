#include "binary_parser/document_text.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_document_commands(CommandTable& t) {
  t.add({"parse_binary_file", Mode::Sync, {file_path("path")}, [](const Args& a) -> Reply {
           return reply_of(parse_binary_file(a.path("path").native()));
         }});
}

}  // namespace tarnwick
