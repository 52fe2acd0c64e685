/*
 * Registers the commands for updates, announcements and session cleanup. The update check and the
 * announcement resolve the service address through one helper and stop before any request while it
 * is a placeholder. The installer command instead takes its address from the page, picks a
 * download folder and drives the application through hooks. Both cleanup commands share one report
 * conversion.
 */
#include <memory>

#include "common/fs.h"
#include "db/service_settings.h"
#include "lib/commands/commands.h"
#include "maintenance/announcement.h"
#include "maintenance/session_cleanup.h"
#include "maintenance/update.h"
#include "maintenance/version_check.h"

namespace tarnwick {

namespace {

// Read at call time, so a changed setting applies to the next call.
std::string update_service_base(Database* db) {
  // The store pointer may be null, in which case the built-in default address is used instead of
  // failing.
  if (!db) return std::string(kWebBaseUrlDefault);
  return service_base_url(*db, kWebBaseUrlKey, kWebBaseUrlDefault);
}

Reply report_reply(const Result<CleanupReport>& r) {
  if (!r) return Err(r.error());
  return cleanup_report_json(*r);
}

Reply download_and_install(const Args& a) {
  // Held as a shared pointer because the hooks below copy it, so the handle lives as long as any
  // of them.
  std::shared_ptr<AppHandle> app = a.app_ptr();
  UpdateOptions o;
  o.url = a.text("url");
  std::string dir;
  if (Database* db = a.context_db()) {
    o.public_key = setting_or_empty(*db, kUpdatePublicKeySetting);
    dir = setting_or_empty(*db, kUpdateDownloadDirSetting);
  }
  // A setting that can't be turned into a path ends the command, even though a default folder
  // might exist. An empty or relative one, such as "downloads", falls through to the default, so
  // the folder never depends on the working directory.
  if (auto p = path_from_text(dir); !p) {
    return Err(p.error());
  } else if (!dir.empty() && p->is_absolute()) {
    o.download_dir = *p;
  } else if (auto d = default_update_download_dir()) {
    o.download_dir = *d;
  } else {
    return Err("无法确定更新下载目录");
  }
  UpdateHooks hooks;
  hooks.emit = [app](const ojson& p) { app->emit_event("tarnwick_download_progress", p); };
  hooks.open_folder = [app](const std::string& path) { return app->shell_open(path); };
  hooks.release_single_instance = [app] { return app->release_single_instance(); };
  hooks.exit = [app](int code) { app->exit(code); };
  return reply_of(download_and_run_installer(o, hooks));
}

}  // namespace

void register_maintenance_commands(CommandTable& t) {
  t.add({"check_latest_version", Mode::Spawn, {}, [](const Args& a) -> Reply {
           const std::string base = update_service_base(a.context_db());
           // Refused here with a text naming the setting to fill in, before any request is made.
           if (is_placeholder_service_url(base))
             return Err(service_unconfigured_text("更新", kWebBaseUrlKey));
           auto r = check_latest_version(base);
           if (!r) return Err(r.error());
           // Keys in sorted order.
           ojson j = ojson::object();
           j["download_url"] = r->download_url;
           j["version"] = r->version;
           return j;
         }});
  t.add({"download_and_install", Mode::Async, {text("url")}, download_and_install});
  // On a worker: the service may take its whole time limit, and the window
  // must answer meanwhile.
  t.add({"get_announcement", Mode::Async, {}, [](const Args& a) -> Reply {
           // Never a failure: the front end cannot tell one from no announcement.
           try {
             // Nothing to show until the service is set up, and nothing is asked.
             const std::string base = update_service_base(a.context_db());
             if (is_placeholder_service_url(base)) return announcement_json(empty_announcement());
             return announcement_json(fetch_current_announcement(base));
           } catch (...) {
             // Catches everything, including exceptions from the address lookup, because that
             // lookup is inside the try as well.
             return announcement_json(empty_announcement());
           }
         }});
  t.add({"cleanup_sessions_cache",
         Mode::Sync,
         {opt(size("keepCheckpoints"))},
         [](const Args& a) -> Reply {
           // Stays empty when the page sends no number, which leaves the choice to the cleanup; a
           // sent 0 is passed on as 0.
           std::optional<uint64_t> keep;
           if (auto k = a.opt_size("keepCheckpoints")) keep = *k;
           return report_reply(cleanup_sessions_cache(keep));
         }});
  t.add({"estimate_cleanable_space", Mode::Sync, {}, [](const Args&) -> Reply {
           return report_reply(estimate_cleanable_space());
         }});
}

}  // namespace tarnwick
