#include "app/attachment_files.h"
#include "binary_parser/document_text.h"
#include "lib/commands/commands.h"

namespace tarnwick {

void register_document_commands(CommandTable& t) {
  // Off the UI thread: a document may take its extractor's whole time limit.
  t.add({"parse_binary_file", Mode::Async, {file_path("path")}, [](const Args& a) -> Reply {
           return reply_of(parse_binary_file(a.path("path").native()));
         }});
  t.add({"read_file_text", Mode::Sync, {file_path("path")}, [](const Args& a) -> Reply {
           return reply_of(read_file_text(a.path("path").native()));
         }});
  t.add({"read_file_base64", Mode::Sync, {file_path("path")}, [](const Args& a) -> Reply {
           return reply_of(read_file_base64(a.path("path").native()));
         }});
}

}  // namespace tarnwick
