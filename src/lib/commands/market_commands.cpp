/*
 * Registers the commands that search, install, index and upload skills, and supplies the task that
 * installs a skill from a link. Small helpers first turn the application handle and the store into
 * contexts holding folders and service addresses, and the commands pass these to the skill
 * functions. The store comes from the call's context as a pointer that may be null. The link task
 * runs outside any command, so it reports by emitting a toast event instead of returning a reply.
 */
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "app/deep_link.h"
#include "common/runtime.h"
#include "db/database.h"
#include "db/service_settings.h"
#include "lib/commands/commands.h"
#include "skills/market_common.h"
#include "skills/market_search.h"
#include "skills/sftp_upload.h"
#include "skills/skill_cli.h"
#include "skills/skill_download.h"
#include "skills/skill_link.h"
#include "skills/skill_records.h"
#include "skills/skills_folder.h"
#include "skills/skills_index.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// The skills folder is derived from the application's data folder; a failure is passed up for the
// caller to handle.
Result<fs::path> skills_folder_of(AppHandle& app) { return skills_dir(app.app_data_dir()); }

// The search and download service's address, refused while it is the placeholder.
Result<std::string> search_base(Database* db) {
  std::string base = skills_search_base_url(db);
  if (Status st = market_service_configured(base, kSkillsSearchBaseUrlKey); !st)
    return Err(st.error());
  return base;
}

// Unlike search_base, this doesn't refuse a placeholder address: the address is only recorded in
// the context. A context is returned only once the skills folder is known.
Result<SkillFetchContext> fetch_context(AppHandle& app, Database* db) {
  auto dir = skills_folder_of(app);
  if (!dir) return Err(dir.error());
  SkillFetchContext ctx;
  ctx.skills_dir = *dir;
  ctx.search_base = skills_search_base_url(db);
  return ctx;
}

// With a null app the data folder is left at its default value, so a caller that needs that folder
// must pass the handle.
IndexContext index_context(AppHandle* app, Database* db) {
  IndexContext ctx;
  ctx.web_base = web_base_url(db);
  if (app) ctx.app_data_dir = app->app_data_dir();
  return ctx;
}

ojson skill_list(const std::vector<SkillInfo>& skills) { return to_json_array(skills); }

// Asks natively and waits for the answer ("否" is the default button); only
// ever called off the UI thread, where the answer arrives.
bool ask_and_wait(AppHandle& app, const std::string& text) {
  Confirmation q;
  q.title = install_confirmation_title();
  q.text = text;
  q.yes = "是";
  q.no = "否";
  // A promise can be moved but not copied, so it is shared; that keeps the callback copyable.
  auto answered = std::make_shared<std::promise<bool>>();
  // Setting a promise twice throws, so only the first answer counts and later ones are ignored.
  auto once = std::make_shared<std::once_flag>();
  std::future<bool> answer = answered->get_future();
  app.ask_confirmation(
      q, [answered, once](bool yes) { std::call_once(*once, [&] { answered->set_value(yes); }); });
  return answer.get();
}

// The task behind a confirmed install link; it reads the services' addresses
// when it runs, like every command. Its downloads, child processes and second
// question wait, so it moves to the blocking pool instead of holding an
// asynchronous worker. No call carries it, so the store is the one the window
// handle knows.
void install_from_link(std::shared_ptr<AppHandle> app, std::string slug) {
  // Both values are moved into the closure, which owns them until the task ends; the caller may
  // return at once.
  post_blocking([app = std::move(app), slug = std::move(slug)] {
    LinkToast toast;
    Database* store = app->database();
    // Both outcomes fill the same toast, so a failed folder lookup still reaches the page as an
    // event.
    if (auto fetch = fetch_context(*app, store)) {
      LinkInstallContext ctx;
      ctx.fetch = *fetch;
      ctx.web_base = web_base_url(store);
      // Captures the closure's own app by reference, so this callback must not be kept beyond the
      // task. It blocks the pool thread until the user has answered.
      ctx.confirm = [&app](const std::string& text) { return ask_and_wait(*app, text); };
      toast = install_skill_from_link(ctx, slug);
    } else {
      toast = {"安装失败: " + fetch.error(), false};
    }
    ojson payload = ojson::object();
    payload["message"] = toast.message;
    payload["success"] = toast.success;
    app->emit_event("tarnwick-toast", payload);
  });
}

}  // namespace

void register_market_commands(CommandTable& t) {
  t.add({"search_skills",
         Mode::Async,
         {text("query"), opt(u32("limit"))},
         [](const Args& a) -> Reply {
           auto base = search_base(a.context_db());
           if (!base) return Err(base.error());
           // The limit defaults to 20 when the page leaves it out; a sent value is passed on
           // unchanged.
           auto r = search_skills(*base, a.text("query"), a.opt_u32("limit").value_or(20));
           if (!r) return Err(r.error());
           return skill_list(*r);
         }});
  t.add({"install_skill", Mode::Async, {app(), text("slug")}, [](const Args& a) -> Reply {
           // Built anew for each call, so a changed address or folder applies to the next install.
           auto ctx = fetch_context(a.app(), a.context_db());
           if (!ctx) return Err(ctx.error());
           return reply_of(install_skill(*ctx, a.text("slug")));
         }});
  t.add({"install_skill_from_market",
         Mode::Async,
         {app(), text("slug"), text("name"), text("downloadUrl")},
         [](const Args& a) -> Reply {
           auto ctx = fetch_context(a.app(), a.context_db());
           if (!ctx) return Err(ctx.error());
           return reply_of(
               download_skill_package(*ctx, a.text("slug"), a.text("name"), a.text("downloadUrl")));
         }});
  t.add({"install_skill_via_npm",
         Mode::Async,
         {app(), text("packageName"), text("slug"), text("name")},
         [](const Args& a) -> Reply {
           // Needs only the folder, not a fetch context, so no search address is read here.
           auto dir = skills_folder_of(a.app());
           if (!dir) return Err(dir.error());
           return reply_of(
               npm_install_skill(*dir, a.text("packageName"), a.text("slug"), a.text("name")));
         }});

  t.add({"get_skills_index", Mode::Spawn, {}, [](const Args& a) -> Reply {
           // This command doesn't ask for the application handle, hence the null: the index is
           // fetched with the web address alone.
           auto r = get_skills_index(index_context(nullptr, a.context_db()));
           if (!r) return Err(r.error());
           return skill_list(*r);
         }});
  t.add(
      {"add_skill_to_index", Mode::Async, {app(), skill_info("skill")}, [](const Args& a) -> Reply {
         // The argument arrives as JSON and is converted here; a conversion failure is worded as
         // an invalid argument and nothing reaches the index.
         auto skill = skill_info_from_json(a.any("skill"));
         if (!skill)
           return Err("invalid args `skill` for command `add_skill_to_index`: " + skill.error());
         return reply_of(add_skill_to_index(index_context(&a.app(), a.context_db()), *skill));
       }});
  t.add({"remove_skill_from_index", Mode::Async, {app(), text("slug")}, [](const Args& a) -> Reply {
           return reply_of(
               remove_skill_from_index(index_context(&a.app(), a.context_db()), a.text("slug")));
         }});
  t.add({"upload_skills_json", Mode::Async, {app()}, [](const Args& a) -> Reply {
           Database* db = a.context_db();
           // The settings are read through a callback, when the upload asks for them. The callback
           // copies the pointer, and a store that isn't open becomes an error at that point.
           return reply_of(upload_skills_json(a.app().app_data_dir(), [db]() {
             if (!db) return Result<UploadSettings>(Err("the store is not open yet"));
             return read_upload_settings(*db);
           }));
         }});

  t.add({"ping_brenmoor", Mode::Sync, {}, [](const Args& a) -> Reply {
           return ojson(ping_brenmoor(web_base_url(a.context_db())));
         }});
  t.add({"get_brenmoor_status", Mode::Async, {app()}, [](const Args& a) -> Reply {
           Database* db = a.context_db();
           auto dir = skills_folder_of(a.app());
           // A failed folder lookup becomes an empty path rather than an error, so the page still
           // gets a status object with the reachability and CLI answers.
           BrenmoorStatus s = brenmoor_status(web_base_url(db), skills_search_base_url(db),
                                              dir ? *dir : fs::path());
           ojson out = ojson::object();
           out["api_reachable"] = s.api_reachable;
           out["cli_available"] = s.cli_available;
           out["installed_skills"] = s.installed_skills;
           return out;
         }});

  // Registering the commands is also when the link task becomes available, so
  // a link that arrives at start-up already has it.
  set_skill_link_installer(install_from_link);
}

}  // namespace tarnwick
