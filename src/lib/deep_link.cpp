/*
 * Turns an install link into a skill installation that goes ahead only after the user agrees, and
 * registers the program as the handler for such links. A link is cut down to its slug, the slug is
 * shown in a confirmation, and a yes passes the installer to an executor. The installer is one
 * process-wide function guarded by a mutex; while none is set, a fallback shows a failure toast
 * instead.
 */
#include "lib/deep_link.h"

#include <chrono>
#include <mutex>

#include "common/runtime.h"
#include "lib/app_setup.h"
#include "lib/window_ops.h"
#include "platform/url_protocol.h"
#include "process/runner.h"

namespace tarnwick {

namespace {

constexpr std::string_view kSlugMarker = "slug=";

std::mutex g_installer_mutex;
SkillLinkInstaller g_installer;

void installer_unavailable(std::shared_ptr<AppHandle> app, std::string) {
  ojson toast = ojson::object();
  toast["message"] = "安装失败: 此版本不支持从链接安装技能";
  toast["success"] = false;
  app->emit_event("tarnwick-toast", toast);
}

}  // namespace

// The value runs from the first marker to the next marker or `&`, whichever comes first, or else
// to the end. After the prefix, `slug=a&x=1` gives `a`, while `slug=&x=1` gives nothing because an
// empty slug counts as none.
std::optional<std::string> deep_link_slug(std::string_view link) {
  if (link.size() < kInstallLinkPrefix.size() ||
      link.compare(0, kInstallLinkPrefix.size(), kInstallLinkPrefix) != 0)
    return std::nullopt;
  const size_t at = link.find(kSlugMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = link.substr(at + kSlugMarker.size());
  rest = rest.substr(0, rest.find(kSlugMarker));
  rest = rest.substr(0, rest.find('&'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

void set_skill_link_installer(SkillLinkInstaller installer) {
  std::lock_guard lock(g_installer_mutex);
  g_installer = std::move(installer);
}

// Hands out a copy, so the caller runs the installer after the lock is released.
SkillLinkInstaller skill_link_installer() {
  std::lock_guard lock(g_installer_mutex);
  return g_installer ? g_installer : SkillLinkInstaller(installer_unavailable);
}

std::string install_confirmation_title() { return "安装技能"; }

std::string install_confirmation_text(const std::string& slug) {
  return "一个链接请求安装技能：\n\n" + slug + "\n\n安装可能会运行该技能附带的程序。是否继续安装？";
}

void handle_deep_link(std::shared_ptr<AppHandle> app, std::string link,
                      const SkillLinkInstaller& install, const Executor& executor) {
  auto slug = deep_link_slug(link);
  if (!slug || !app) return;
  // The callback below takes over `app`, so the call goes through a reference bound before the
  // move.
  AppHandle& asker = *app;
  asker.ask_confirmation({install_confirmation_title(), install_confirmation_text(*slug)},
                         [app = std::move(app), slug = *slug, install, executor](bool yes) mutable {
                           if (!yes) return;
                           auto task = [app = std::move(app), slug = std::move(slug),
                                        install]() mutable {
                             install(std::move(app), std::move(slug));
                           };
                           if (executor)
                             executor(std::move(task));
                           else
                             task();
                         });
}

void handle_deep_link(std::shared_ptr<AppHandle> app, std::string link) {
  handle_deep_link(std::move(app), std::move(link), skill_link_installer(),
                   [](std::function<void()> task) { post_async(std::move(task)); });
}

void on_second_instance(std::shared_ptr<AppHandle> app, const std::vector<std::string>& args,
                        const std::string& cwd, const DeepLinkHandler& handle) {
  (void)cwd;
  if (!app) return;
  // `app` is copied, not moved, because the window calls below still need it; they run even when
  // the arguments hold no link.
  if (auto link = find_pending_deep_link(args)) handle(app, std::move(*link));
  const std::string main(kMainWindow);
  if (!app->window_exists(main)) return;
  (void)app->show_window(main);
  (void)app->focus_window(main);
}

void register_url_protocol(const std::string& program) {
  if (program.empty()) return;
  if (!write_url_handler(program)) return;
  ProcessSpec spec;
  spec.argv = xdg_mime_default_argv();
  (void)run_process(spec, std::chrono::seconds(10));
}

std::shared_future<void> register_url_protocol_in_background(const std::string& program) {
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> finished = done->get_future().share();
  post_blocking([done, program] {
    register_url_protocol(program);
    // Marks the end of the attempt, not its success: registration also returns early on an empty
    // program or a failed write.
    done->set_value();
  });
  return finished;
}

}  // namespace tarnwick
