#include "common/temp_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Creates `dir` 0700 when missing and answers whether it is now a real folder
// (not a symlink) owned by us with no group or other access.
bool usable_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(dir.c_str(), &st) < 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) < 0) return false;
  return true;
}

std::optional<fs::path> absolute_var(const Env& env, const char* name) {
  auto v = env.get(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

}  // namespace

fs::path per_user_temp_dir(const Env& env) {
  if (auto rt = absolute_var(env, "XDG_RUNTIME_DIR")) {
    fs::path p = *rt / "tarnwick";
    if (usable_private_dir(p)) return p;
  }
  fs::path base = absolute_var(env, "TMPDIR").value_or("/tmp");
  fs::path shared = base / ("tarnwick-" + std::to_string(::geteuid()));
  if (usable_private_dir(shared)) return shared;

  // Someone else holds the predictable name in the shared folder: use a folder
  // under the user's own cache instead, which nobody else can pre-create.
  std::optional<fs::path> cache = absolute_var(env, "XDG_CACHE_HOME");
  if (!cache) {
    std::optional<fs::path> home = absolute_var(env, "HOME");
    if (!home) {
      struct passwd pw, *res = nullptr;
      char buf[4096];
      if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir &&
          res->pw_dir[0] == '/')
        home = fs::path(res->pw_dir);
    }
    if (home) cache = *home / ".cache";
  }
  if (cache) {
    std::error_code ec;
    fs::create_directories(*cache, ec);
    fs::path tmp = *cache / "tarnwick" / "tmp";
    usable_private_dir(tmp.parent_path());
    usable_private_dir(tmp);
    // Answered even when unusable: writes there then fail and are ignored, which
    // is better than writing into a folder another user controls.
    return tmp;
  }
  return shared;
}

}  // namespace tarnwick
