#pragma once
// Links of our own scheme: the one form acted on ("tarnwick://install" with a
// slug), the second launch that hands its arguments over, and the scheme's
// registration with the desktop.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "common/executor.h"

namespace tarnwick {

inline constexpr std::string_view kInstallLinkPrefix = "tarnwick://install";

// The slug of an install link, exactly as the link holds it (no decoding), or
// nothing for any other link and for an empty slug.
std::optional<std::string> deep_link_slug(std::string_view link);

// The task that installs a skill from its slug and reports with `tarnwick-toast`.
// The skills module registers the real one; until it does, the fallback
// reports that installing is not available.
using SkillLinkInstaller = std::function<void(std::shared_ptr<AppHandle> app, std::string slug)>;
void set_skill_link_installer(SkillLinkInstaller installer);
SkillLinkInstaller skill_link_installer();

// The question shown before an install that a link asked for: any web page can
// open such a link, and installing may run a package's scripts.
std::string install_confirmation_title();
std::string install_confirmation_text(const std::string& slug);

// A link's slug must name a skill folder and fit in this many bytes.
inline constexpr size_t kMaxLinkSlugBytes = 128;
// Links that wait while one question is open; the rest are dropped.
inline constexpr size_t kMaxWaitingLinks = 8;

// Why a link's slug is refused before the user is asked; none when it is fine.
std::optional<std::string> refused_link_slug(const std::string& slug);

// Returns at once. A link with a slug asks the user first; only a yes starts
// `install` on `executor`. A refused slug gets one failure toast and no
// question. While a question is open, later links wait their turn (at most
// kMaxWaitingLinks; the first one dropped past that is told with a toast).
void handle_deep_link(std::shared_ptr<AppHandle> app, std::string link,
                      const SkillLinkInstaller& install, const Executor& executor);
// With the registered installer on the asynchronous pool.
void handle_deep_link(std::shared_ptr<AppHandle> app, std::string link);

using DeepLinkHandler = std::function<void(std::shared_ptr<AppHandle> app, std::string link)>;

// A second launch's arguments (program path first): the first link argument
// goes to `handle`, then `main` is shown and focused (not restored from
// minimised). The working folder is not used.
void on_second_instance(std::shared_ptr<AppHandle> app, const std::vector<std::string>& args,
                        const std::string& cwd, const DeepLinkHandler& handle);

// Writes the handler file for `program` and makes it the scheme's default.
// Nothing is reported: a desktop without xdg-mime just has no handler.
void register_url_protocol(const std::string& program);

// The same as a blocking task, for the setup hook: the page gets no answers
// until the hook returns, and xdg-mime is a shell script that starts a dozen
// programs. The future is ready when the task has ended (or was dropped by the
// pool's shutdown); the process waits for it before it ends.
std::shared_future<void> register_url_protocol_in_background(const std::string& program);

}  // namespace tarnwick
