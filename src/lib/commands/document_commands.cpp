#include "binary_parser/document_text.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_document_commands(CommandTable& t) {
  t.add({"parse_binary_file", Mode::Sync, {file_path("path")}, [](const Args& a) -> Reply {
           auto r = parse_binary_file(a.text("path"));
           if (!r) return Err(r.error());
           return ojson(*r);
         }});
}

}  // namespace tarnwick
