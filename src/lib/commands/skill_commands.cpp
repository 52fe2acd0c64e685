#include "lib/commands/commands.h"
#include "lib/permissions.h"
#include "lib/skill_app.h"
#include "skills/bundled_skills.h"
#include "skills/local_install.h"
#include "skills/skills_folder.h"

namespace tarnwick {

namespace {

Result<std::filesystem::path> skills_dir_of(const Args& a) {
  return skills_dir(a.app().app_data_dir());
}

// Archive paths come from the page; they must lie in the folders the page may
// reach (home, documents, downloads, application data).
Status check_page_path(const std::string& p) { return check_scoped_path(text_file_scope(), p); }

Reply text_reply(const Result<std::string>& r) {
  if (!r) return Err(r.error());
  return ojson(*r);
}

// Runs `op` with the skills folder, after the archive path's check.
template <class Op>
Reply with_skills_dir(const Args& a, const std::string* page_path, Op op) {
  if (page_path) {
    if (auto st = check_page_path(*page_path); !st) return Err(st.error());
  }
  auto dir = skills_dir_of(a);
  if (!dir) return Err(dir.error());
  return op(*dir);
}

void register_archive_rows(CommandTable& t) {
  t.add({"install_local_skill",
         Mode::Sync,
         {app(), text("zipPath"), text("slug")},
         [](const Args& a) -> Reply {
           return with_skills_dir(a, &a.text("zipPath"), [&](const auto& dir) {
             return text_reply(install_local_skill(dir, a.text("zipPath"), a.text("slug")));
           });
         }});
  t.add({"install_saved_skill", Mode::Sync, {app(), text("slug")}, [](const Args& a) -> Reply {
           return with_skills_dir(a, nullptr, [&](const auto& dir) {
             return text_reply(install_saved_skill(dir, a.text("slug")));
           });
         }});
  t.add({"reinstall_skill_local",
         Mode::Sync,
         {app(), text("slug"), text("zipPath")},
         [](const Args& a) -> Reply {
           return with_skills_dir(a, &a.text("zipPath"), [&](const auto& dir) {
             return text_reply(reinstall_skill_local(dir, a.text("slug"), a.text("zipPath")));
           });
         }});
  t.add({"upload_skill_local",
         Mode::Sync,
         {app(), text("zipPath"), text("slug")},
         [](const Args& a) -> Reply {
           return with_skills_dir(a, &a.text("zipPath"), [&](const auto& dir) {
             return text_reply(upload_skill_local(dir, a.text("zipPath"), a.text("slug")));
           });
         }});
  t.add({"preview_local_skill", Mode::Sync, {text("zipPath")}, [](const Args& a) -> Reply {
           if (auto st = check_page_path(a.text("zipPath")); !st) return Err(st.error());
           auto info = preview_local_skill(a.text("zipPath"));
           if (!info) return Err(info.error());
           return to_ojson(*info);
         }});
}

void register_folder_rows(CommandTable& t) {
  t.add({"uninstall_skill", Mode::Sync, {app(), text("slug")}, [](const Args& a) -> Reply {
           return with_skills_dir(a, nullptr, [&](const auto& dir) {
             return text_reply(uninstall_skill(dir, a.text("slug")));
           });
         }});
  t.add({"export_skill_zip",
         Mode::Sync,
         {app(), text("slug"), text("savePath")},
         [](const Args& a) -> Reply {
           return with_skills_dir(a, &a.text("savePath"), [&](const auto& dir) {
             return text_reply(export_skill_zip(dir, a.text("slug"), a.text("savePath")));
           });
         }});
  t.add({"get_installed_skills", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           auto v = get_installed_skills(a.app());
           if (!v) return Err(v.error());
           return to_ojson_array(*v);
         }});
  t.add({"get_tool_skills", Mode::Sync, {app(), text("toolId")}, [](const Args& a) -> Reply {
           // Every tool gets the same list; the id is accepted and not used.
           return with_skills_dir(a, nullptr, [&](const auto& dir) -> Reply {
             auto v = get_tool_skills(dir);
             if (!v) return Err(v.error());
             return to_ojson_array(*v);
           });
         }});
  t.add({"get_bundled_skills", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           std::string data = a.app().app_data_dir();
           std::optional<std::filesystem::path> data_dir;
           if (!data.empty()) data_dir = std::filesystem::path(data);
           return to_ojson_array(get_bundled_skills(program_dir(), data_dir));
         }});
  t.add({"get_skill_readme", Mode::Sync, {app(), text("slug")}, [](const Args& a) -> Reply {
           return with_skills_dir(a, nullptr, [&](const auto& dir) {
             return text_reply(get_skill_readme(dir, a.text("slug")));
           });
         }});
}

}  // namespace

void register_skill_commands(CommandTable& t) {
  register_archive_rows(t);
  register_folder_rows(t);
  t.add({"log_skill_invoke",
         Mode::Sync,
         {app(), db(), text("toolId"), text("skillSlug"), text("skillName")},
         [](const Args& a) -> Reply {
           auto id = log_skill_invoke(a.app(), a.db(), a.text("toolId"), a.text("skillSlug"),
                                      a.text("skillName"));
           if (!id) return Err(id.error());
           return ojson(*id);
         }});
}

}  // namespace tarnwick
