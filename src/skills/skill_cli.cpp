/*
 * Installs skills through the external brenmoor and npm programs and reports whether the skill
 * services and the brenmoor program are available. Both installers check their arguments first,
 * then look up the program through the given Env, run it with an argument list and turn its result
 * into a message for the user. The status functions send short requests that need only the
 * response status, and a service that is not configured is not contacted.
 */
#include "skills/skill_cli.h"

#include <system_error>

#include "common/fs.h"
#include "common/http.h"
#include "common/npm_name.h"
#include "common/utf8.h"
#include "db/service_settings.h"
#include "platform/path_search.h"
#include "process/runner.h"
#include "skills/market_common.h"
#include "skills/skills_folder.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Applies to each request by itself; brenmoor_status can make two in a row, so its wait can be
// longer.
constexpr auto kStatusTimeout = std::chrono::seconds(5);

// What a failed tool said: its error stream, or its output when the error
// stream holds only white space.
std::string tool_message(const ProcessResult& r) {
  std::string err = trim_unicode(utf8_lossy(r.err));
  if (!err.empty()) return err;
  return trim_unicode(utf8_lossy(r.out));
}

// Empty when there was no response at all. A response with an error status is still returned, and
// the caller judges it.
std::optional<HttpResponse> status_get(const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.timeout = kStatusTimeout;
  req.user_agent = std::string(kMarketUserAgent);
  // Only the status matters: none of the body is read.
  HttpResult r = http_send(req, ReplyCap::at_most(0));
  return r.response;
}

// A child that sees the PATH we searched, so what it starts is found the same way.
ProcessSpec tool_spec(const Env& env, std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  // A variable missing from `env` is left out of env_set, not passed on as empty text.
  if (auto path = env.get("PATH")) spec.env_set["PATH"] = *path;
  if (auto home = env.get("HOME")) spec.env_set["HOME"] = *home;
  return spec;
}

}  // namespace

std::optional<fs::path> find_brenmoor_cli(const Env& env) {
  // An empty HOME would turn the path into the relative ".local/bin/brenmoor", looked up in the
  // current folder. The copy under HOME takes precedence over one on the PATH, and an error while
  // testing it falls through to the PATH search.
  if (auto home = env.get("HOME"); home && !home->empty() && is_valid_utf8(*home)) {
    const fs::path p = fs::path(*home) / ".local" / "bin" / "brenmoor";
    std::error_code ec;
    if (fs::exists(p, ec)) return p;
  }
  auto found = find_executables("brenmoor", env);
  if (!found.empty()) return found.front();
  return std::nullopt;
}

// A fallback after a failed download: `last_error` is that failure and appears only when no
// program is found. The slug is checked before it becomes a command argument; `name` serves the
// success message alone.
Result<std::string> pull_with_brenmoor(const Env& env, const std::string& slug,
                                       const std::string& name, const std::string& last_error) {
  if (!is_market_slug(slug)) return Err(invalid_slug_text(slug));
  auto cli = find_brenmoor_cli(env);
  if (!cli) return Err("下载失败: " + last_error + " (且未找到 brenmoor CLI，无法自动安装)");
  auto run = run_process(tool_spec(env, {cli->string(), "pull", slug}));
  if (!run) return Err("brenmoor CLI 调用失败: " + run.error());
  if (run->success()) return "已安装: " + name + " (via brenmoor CLI)";
  return Err("brenmoor pull " + slug + " 失败: " + tool_message(*run));
}

std::string invalid_npm_package_text(std::string_view package) {
  return "无效的 npm 包名: '" + shown_on_one_line(package) + "'";
}

// The package spec becomes a command argument and the slug a folder name, so both are checked
// before npm is looked up. npm installs globally (-g); the folder under `skills_dir` receives only
// the ".npm" marker holding the spec.
Result<std::string> npm_install_skill(const fs::path& skills_dir, const std::string& package,
                                      const std::string& slug, const std::string& name,
                                      const Env& env) {
  if (!is_valid_npm_spec(package)) return Err(invalid_npm_package_text(package));
  if (!is_market_slug(slug)) return Err(invalid_slug_text(slug));
  auto npm = find_executables("npm", env);
  // No call has failed here, so ENOENT is supplied by hand to obtain the system's own wording for
  // a missing file.
  if (npm.empty()) return Err("npm 命令执行失败: " + os_error_text(ENOENT));
  auto run = run_process(tool_spec(env, {npm.front().string(), "install", "-g", package}));
  if (!run) return Err("npm 命令执行失败: " + run.error());
  if (!run->success()) return Err("npm 安装失败: " + tool_message(*run));

  // The marker only records where the skill came from; without it the skill
  // is installed all the same.
  std::error_code ec;
  const fs::path folder = skills_dir / slug;
  fs::create_directories(folder, ec);
  if (!ec) {
    (void)write_file_atomic(folder / ".npm", package, AtomicWriteTexts{});
  }
  return "已安装: " + name + " (via npm)";
}

BrenmoorStatus brenmoor_status(const std::string& web_base, const std::string& search_base,
                               const fs::path& skills_dir, const Env& env) {
  BrenmoorStatus s;
  // A service that is not set up gives no answer, as if it were unreachable.
  std::optional<HttpResponse> index;
  if (market_service_configured(web_base, kWebBaseUrlKey))
    index = status_get(web_base + std::string(kSkillsIndexPath));
  // The search service is asked only when the index gave no response. An index answering 500
  // counts as not reachable, without a second request.
  if (index) {
    s.api_reachable = index->status >= 200 && index->status <= 299;
  } else if (market_service_configured(search_base, kSkillsSearchBaseUrlKey)) {
    if (auto f = status_get(std::string(search_base).append(kSearchPath).append("?q=test&limit=1")))
      s.api_reachable = f->status >= 200 && f->status <= 299;
  }
  s.cli_available = find_brenmoor_cli(env).has_value();
  std::error_code ec;
  // A missing skills folder, or one that cannot be examined, leaves the list as it was
  // constructed.
  if (fs::symlink_status(skills_dir, ec).type() != fs::file_type::not_found && !ec)
    s.installed_skills = skill_folder_names(skills_dir);
  return s;
}

// Unlike brenmoor_status, any HTTP response counts as OK here, so a 404 gives an "OK: " line with
// that status. The request is built here and not through status_get, which drops the error text
// needed for the "FAIL: " line.
std::string ping_brenmoor(const std::string& web_base) {
  if (Status st = market_service_configured(web_base, kWebBaseUrlKey); !st)
    return "FAIL: " + st.error();
  HttpRequest req;
  req.url = web_base + std::string(kSkillsIndexPath);
  req.timeout = kStatusTimeout;
  req.user_agent = std::string(kMarketUserAgent);
  HttpResult r = http_send(req, ReplyCap::at_most(0));
  if (r.response) return "OK: " + http_status_text(r.response->status);
  return "FAIL: " + (r.error ? r.error->text : std::string());
}

}  // namespace tarnwick
