#include "config_writer/config_reader.h"
#include "config_writer/memory_files.h"
#include "lib/commands/commands.h"

namespace tarnwick {

namespace {

Reply null_or_error(const Status& st) {
  if (!st) return Err(st.error());
  return ojson(nullptr);
}

Reply text_or_error(const Result<std::string>& r) {
  if (!r) return Err(r.error());
  return ojson(*r);
}

}  // namespace

void register_config_commands(CommandTable& t) {
  t.add({"get_current_tool_config", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           auto s = get_current_tool_config(a.text("toolId"));
           return s ? to_json(*s) : ojson(nullptr);
         }});
  t.add({"get_all_tool_configs", Mode::Sync, {}, [](const Args&) -> Reply {
           ojson out = ojson::array();
           for (const auto& c : get_all_tool_configs()) out.push_back(to_json(c));
           return out;
         }});

  t.add({"get_memory_files", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
           auto files = get_memory_files(a.text("toolId"));
           if (!files) return Err(files.error());
           ojson out = ojson::array();
           for (const auto& f : *files) out.push_back(to_json(f));
           return out;
         }});
  t.add(
      {"save_memory_file", Mode::Sync, {text("path"), text("content")}, [](const Args& a) -> Reply {
         return null_or_error(save_memory_file(a.text("path"), a.text("content")));
       }});
  t.add({"delete_memory_file", Mode::Sync, {text("path")}, [](const Args& a) -> Reply {
           return null_or_error(delete_memory_file(a.text("path")));
         }});
  t.add({"read_file_text", Mode::Sync, {text("path")}, [](const Args& a) -> Reply {
           return text_or_error(read_file_text(a.text("path")));
         }});
  t.add({"read_file_base64", Mode::Sync, {text("path")}, [](const Args& a) -> Reply {
           return text_or_error(read_file_base64(a.text("path")));
         }});
}

}  // namespace tarnwick
