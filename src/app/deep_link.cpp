/*
 * Turns an install link into a question to the user and, after a yes, into an install task.
 * handle_deep_link takes the slug out, refuses a bad one with a toast, and then asks at once or
 * leaves the link in a process-wide queue. Each question that ends calls next_link, which asks for
 * the next waiting link. The queue's mutex covers its fields only and is released before a dialog
 * or toast is requested; the registered installer has a separate mutex.
 */
#include "app/deep_link.h"

#include <chrono>
#include <deque>
#include <mutex>

#include "app/app_setup.h"
#include "app/window_ops.h"
#include "common/runtime.h"
#include "common/utf8.h"
#include "platform/url_protocol.h"
#include "process/runner.h"
#include "skills/market_common.h"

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

std::optional<std::string> deep_link_slug(std::string_view link) {
  if (!link.starts_with(kInstallLinkPrefix)) return std::nullopt;
  const size_t at = link.find(kSlugMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = link.substr(at + kSlugMarker.size());
  // Both cuts keep the whole rest when nothing is found, as npos is then the length. For
  // "slug=a&slug=b" the rest is "a&slug=b", cut here to "a&" and by the next line to "a".
  rest = rest.substr(0, rest.find(kSlugMarker));
  rest = rest.substr(0, rest.find('&'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

void set_skill_link_installer(SkillLinkInstaller installer) {
  std::lock_guard lock(g_installer_mutex);
  g_installer = std::move(installer);
}

// Hands out a copy, so the installer runs without the lock held. An empty function counts as none
// registered.
SkillLinkInstaller skill_link_installer() {
  std::lock_guard lock(g_installer_mutex);
  return g_installer ? g_installer : SkillLinkInstaller(installer_unavailable);
}

std::string install_confirmation_title() { return "安装技能"; }

std::string install_confirmation_text(const std::string& slug) {
  // Any page writes the link: its slug stays on its own line as it is.
  return "一个链接请求安装技能：\n\n" + shown_on_one_line(slug) +
         "\n\n安装可能会运行该技能附带的程序。是否继续安装？";
}

namespace {

void toast(AppHandle& app, const std::string& message) {
  ojson t = ojson::object();
  t["message"] = message;
  t["success"] = false;
  app.emit_event("tarnwick-toast", t);
}

// Any web page can open our links, as often as it likes: one question is
// shown at a time and only a few wait behind it.
struct PendingLink {
  // The link holds its own share of the app and copies of both functions, because the answer can
  // come long after handle_deep_link has returned.
  std::shared_ptr<AppHandle> app;
  std::string slug;
  SkillLinkInstaller install;
  Executor executor;
};

struct LinkQueue {
  std::mutex mutex;
  // Stays true while the turn passes from one link to the next, so a link arriving in between
  // queues instead of opening a second dialog.
  bool asking = false;
  std::deque<PendingLink> waiting;
  // Set by the first dropped link and cleared when a question ends, which limits the toasts to one
  // for each open question.
  bool told_full = false;
};

LinkQueue& link_queue() {
  static LinkQueue q;
  return q;
}

// Declared ahead because next_link calls ask, whose answer calls next_link again.
void ask(PendingLink link);

// The question is over (answered, or its dialog gone): the next one may show.
void next_link() {
  LinkQueue& q = link_queue();
  std::optional<PendingLink> next;
  {
    std::lock_guard lock(q.mutex);
    if (q.waiting.empty()) {
      q.asking = false;
    } else {
      next = std::move(q.waiting.front());
      q.waiting.pop_front();
    }
    q.told_full = false;
  }
  // Asked outside the lock: an answer given within the call would come back here and need the same
  // mutex.
  if (next) ask(std::move(*next));
}

// Releases the queue also when the answer is dropped without being given.
struct Answer {
  bool given = false;
  ~Answer() {
    if (!given) next_link();
  }
};

void ask(PendingLink link) {
  // Taken before link moves into the callback, which leaves link.app null.
  AppHandle& asker = *link.app;
  const Confirmation q{install_confirmation_title(), install_confirmation_text(link.slug)};
  // Shared by all copies of the callback, so the destructor acts only when the last copy is gone.
  auto answer = std::make_shared<Answer>();
  asker.ask_confirmation(q, [link = std::move(link), answer](bool yes) mutable {
    // A second answer would install twice and release the queue twice.
    if (answer->given) return;
    answer->given = true;
    if (yes) {
      // The task has its own copies and does not depend on the callback still existing when it
      // runs.
      auto task = [app = link.app, slug = link.slug, install = link.install]() mutable {
        install(std::move(app), std::move(slug));
      };
      if (link.executor)
        link.executor(std::move(task));
      else
        task();
    }
    // With an executor this does not wait for the install; without one the install has already
    // run.
    next_link();
  });
}

}  // namespace

std::optional<std::string> refused_link_slug(const std::string& slug) {
  if (slug.size() > kMaxLinkSlugBytes)
    return "无效的技能 slug: 超过 " + std::to_string(kMaxLinkSlugBytes) + " 字节";
  if (!is_market_slug(slug)) return invalid_slug_text(slug);
  return std::nullopt;
}

void handle_deep_link(std::shared_ptr<AppHandle> app, std::string link,
                      const SkillLinkInstaller& install, const Executor& executor) {
  auto slug = deep_link_slug(link);
  if (!slug || !app) return;
  // Refused before the user is asked: the dialog would show it otherwise.
  if (auto why = refused_link_slug(*slug)) return toast(*app, "安装失败: " + *why);
  PendingLink pending{app, std::move(*slug), install, executor};
  LinkQueue& q = link_queue();
  enum { kAsk, kQueued, kDropped, kDroppedSilently } outcome = kAsk;
  {
    std::lock_guard lock(q.mutex);
    if (!q.asking) {
      q.asking = true;
    } else if (q.waiting.size() < kMaxWaitingLinks) {
      q.waiting.push_back(std::move(pending));
      outcome = kQueued;
    } else {
      // One link is being asked about and eight wait: if no question ends meanwhile, the tenth
      // gets the toast and the eleventh is dropped without one.
      outcome = q.told_full ? kDroppedSilently : kDropped;
      q.told_full = true;
    }
  }
  // Only the queued branch moved pending away, so it is still whole here.
  if (outcome == kAsk) ask(std::move(pending));
  if (outcome == kDropped) toast(*app, "安装失败: 等待确认的安装链接过多，其余链接已忽略");
}

void handle_deep_link(std::shared_ptr<AppHandle> app, std::string link) {
  handle_deep_link(std::move(app), std::move(link), skill_link_installer(),
                   [](std::function<void()> task) { post_async(std::move(task)); });
}

void on_second_instance(std::shared_ptr<AppHandle> app, const std::vector<std::string>& args,
                        const std::string& cwd, const DeepLinkHandler& handle) {
  (void)cwd;
  if (!app) return;
  // Comes before the window check, so a link is handled even when the main window no longer
  // exists.
  if (auto link = find_pending_deep_link(args)) handle(app, std::move(*link));
  const std::string main(kMainWindowLabel);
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
  // If the pool drops the task, the promise dies with it and the future still becomes ready:
  // wait() returns, but get() would throw broken_promise.
  post_blocking([done, program] {
    register_url_protocol(program);
    done->set_value();
  });
  return finished;
}

}  // namespace tarnwick
