#include "app/permissions.h"
#include "app/skill_app.h"
#include "db/skill_log.h"
#include "lib/commands/commands.h"
#include "skills/bundled_skills.h"
#include "skills/local_install.h"
#include "skills/skills_folder.h"

namespace tarnwick {

namespace {

Result<std::filesystem::path> skills_dir_of(const Args& a) {
  return skills_dir(a.app().app_data_dir());
}

// Paths come from the page; they must lie in the folders the page may reach
// (home, documents, downloads, application data). The operation gets the path
// that the check resolved, so a link changed afterwards cannot move it.
Result<std::string> page_path(const Args& a, const std::string& key, bool follow_last) {
  auto r = scoped_path(text_file_scope(), a.path(key), follow_last);
  if (!r) return Err(r.error());
  return r->string();
}

// An archive the page names is opened here, once, as the check approved it:
// the operation reads that file and never the name again, and what is not a
// regular file (a FIFO named skill.zip would hold the window) is refused.
Result<ArchiveFile> page_archive(const Args& a, const std::string& key) {
  auto f = open_scoped_regular_file(text_file_scope(), a.path(key));
  if (!f) return Err(f.error());
  return ArchiveFile(std::move(f->path), std::move(f->fd));
}

// Runs `op` with the skills folder.
template <class Op>
Reply with_skills_dir(const Args& a, Op op) {
  auto dir = skills_dir_of(a);
  if (!dir) return Err(dir.error());
  return op(*dir);
}

// Checks the page's path under `key` first, then answers what `op` makes of the
// skills folder and the checked path.
template <class Op>
Reply with_page_path_in_skills_dir(const Args& a, const std::string& key, bool follow_last, Op op) {
  auto path = page_path(a, key, follow_last);
  if (!path) return Err(path.error());
  return with_skills_dir(a, [&](const auto& dir) { return reply_of(op(dir, *path)); });
}

// The same with the page's archive under "zipPath", opened.
template <class Op>
Reply with_page_archive_in_skills_dir(const Args& a, Op op) {
  auto zip = page_archive(a, "zipPath");
  if (!zip) return Err(zip.error());
  return with_skills_dir(a, [&](const auto& dir) { return reply_of(op(dir, *zip)); });
}

void register_archive_rows(CommandTable& t) {
  t.add({"install_local_skill",
         Mode::Sync,
         {app(), file_path("zipPath"), text("slug")},
         [](const Args& a) -> Reply {
           return with_page_archive_in_skills_dir(a, [&](const auto& dir, const ArchiveFile& zip) {
             return install_local_skill(dir, zip, a.text("slug"));
           });
         }});
  t.add({"install_saved_skill", Mode::Sync, {app(), text("slug")}, [](const Args& a) -> Reply {
           return with_skills_dir(a, [&](const auto& dir) {
             return reply_of(install_saved_skill(dir, a.text("slug")));
           });
         }});
  t.add({"reinstall_skill_local",
         Mode::Sync,
         {app(), text("slug"), file_path("zipPath")},
         [](const Args& a) -> Reply {
           return with_page_archive_in_skills_dir(a, [&](const auto& dir, const ArchiveFile& zip) {
             return reinstall_skill_local(dir, a.text("slug"), zip);
           });
         }});
  t.add({"upload_skill_local",
         Mode::Sync,
         {app(), file_path("zipPath"), text("slug")},
         [](const Args& a) -> Reply {
           return with_page_archive_in_skills_dir(a, [&](const auto& dir, const ArchiveFile& zip) {
             return upload_skill_local(dir, zip, a.text("slug"));
           });
         }});
  t.add({"preview_local_skill", Mode::Sync, {file_path("zipPath")}, [](const Args& a) -> Reply {
           auto zip = page_archive(a, "zipPath");
           if (!zip) return Err(zip.error());
           auto info = preview_local_skill(*zip);
           if (!info) return Err(info.error());
           return to_json(*info);
         }});
}

void register_folder_rows(CommandTable& t) {
  t.add({"uninstall_skill", Mode::Sync, {app(), text("slug")}, [](const Args& a) -> Reply {
           return with_skills_dir(
               a, [&](const auto& dir) { return reply_of(uninstall_skill(dir, a.text("slug"))); });
         }});
  t.add({"export_skill_zip",
         Mode::Sync,
         {app(), text("slug"), file_path("savePath")},
         [](const Args& a) -> Reply {
           // Written without following a link in the last place.
           return with_page_path_in_skills_dir(a, "savePath", false,
                                               [&](const auto& dir, const std::string& save) {
                                                 return export_skill_zip(dir, a.text("slug"), save);
                                               });
         }});
  t.add({"get_installed_skills", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           auto v = get_installed_skills(a.app());
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  t.add({"get_tool_skills", Mode::Sync, {app(), text("toolId")}, [](const Args& a) -> Reply {
           // Every tool gets the same list; the id is accepted and not used.
           return with_skills_dir(a, [&](const auto& dir) -> Reply {
             auto v = get_tool_skills(dir);
             if (!v) return Err(v.error());
             return to_json_array(*v);
           });
         }});
  t.add({"get_bundled_skills", Mode::Sync, {app()}, [](const Args& a) -> Reply {
           std::string data = a.app().app_data_dir();
           std::optional<std::filesystem::path> data_dir;
           if (!data.empty()) data_dir = std::filesystem::path(data);
           return to_json_array(get_bundled_skills(program_dir(), data_dir));
         }});
  t.add({"get_skill_readme", Mode::Sync, {app(), text("slug")}, [](const Args& a) -> Reply {
           return with_skills_dir(
               a, [&](const auto& dir) { return reply_of(get_skill_readme(dir, a.text("slug"))); });
         }});
}

void register_invoke_log_rows(CommandTable& t) {
  t.add({"get_recent_skill_invokes",
         Mode::Sync,
         {db(), opt(u32("limit"))},
         [](const Args& a) -> Reply {
           auto v = query_recent_skill_invokes(a.db(), a.opt_u32("limit").value_or(50));
           if (!v) return Err(v.error());
           return skill_invokes_to_json(*v);
         }});
  t.add({"dedup_skill_invoke_log",
         Mode::Sync,
         {db(), opt(i64("windowSecs"))},
         [](const Args& a) -> Reply {
           return reply_of(dedup_skill_invoke_log(a.db(), a.opt_i64("windowSecs")));
         }});
  t.add({"dedup_skill_invoke_log_all", Mode::Sync, {db()}, [](const Args& a) -> Reply {
           return reply_of(dedup_skill_invoke_log_all(a.db()));
         }});
}

}  // namespace

void register_skill_commands(CommandTable& t) {
  register_archive_rows(t);
  register_folder_rows(t);
  register_invoke_log_rows(t);
  t.add({"log_skill_invoke",
         Mode::Sync,
         {app(), db(), text("toolId"), text("skillSlug"), text("skillName")},
         [](const Args& a) -> Reply {
           return reply_of(log_skill_invoke(a.app(), a.db(), a.text("toolId"), a.text("skillSlug"),
                                            a.text("skillName")));
         }});
}

}  // namespace tarnwick
