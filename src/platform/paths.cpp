#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "common/fs.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_var(const Env& env, const char* name) {
  auto v = env.get(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> under_home(const Env& env, const char* rel) {
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / rel;
}

// One value of user-dirs.dirs: "$HOME/x" or "/abs", in double quotes, with
// backslash escapes as the shell writes them. Anything else is ignored, as the
// xdg-user-dirs tools do.
std::optional<fs::path> parse_user_dir_value(std::string_view v, const fs::path& home) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    s += v[i];
  }
  if (s.starts_with("$HOME")) {
    std::string rest = s.substr(5);
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return rest.empty() ? home : home / rest;
  }
  if (!s.empty() && s[0] == '/') return fs::path(s);
  return std::nullopt;
}

// user-dirs.dirs lies in home, where the page can write, and these folders
// join the page's file scope: an entry counts only when it adds nothing that
// home does not hold already. Resolved as well, because home may hold links
// the page did not make that lead out (a Wine prefix links the root). The
// answer is the resolved folder that was checked: resolving the entry again
// later could meet a link swapped in since and lead out after all.
std::optional<fs::path> resolved_inside_home(const fs::path& p, const fs::path& home) {
  auto within = [](const fs::path& q, const fs::path& base) {
    const fs::path rel = q.lexically_normal().lexically_relative(base.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
  };
  if (!within(p, home)) return std::nullopt;
  std::error_code ec, home_ec;
  const fs::path real = fs::weakly_canonical(p, ec);
  const fs::path real_home = fs::weakly_canonical(home, home_ec);
  if (ec || home_ec || !within(real, real_home)) return std::nullopt;
  return real.lexically_normal();
}

std::optional<fs::path> user_dir(const Env& env, std::string_view key, const char* fallback) {
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  if (auto cfg = roaming_data_dir(env)) {
    auto text = read_file_bytes(*cfg / "user-dirs.dirs");
    if (text) {
      std::optional<fs::path> found;
      std::string_view all = *text;
      while (!all.empty()) {
        size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
          line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
          line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
        // The last assignment wins, as when the shell sources the file.
        auto p = parse_user_dir_value(line.substr(eq + 1), *home);
        if (auto real = p ? resolved_inside_home(*p, *home) : std::nullopt) found = real;
      }
      if (found) return found;
    }
  }
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(*home / fallback, ec);
  return ec ? (*home / fallback).lexically_normal() : real.lexically_normal();
}

}  // namespace

std::optional<UserEntry> user_entry() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw, *res = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !res) return std::nullopt;
    return UserEntry{res->pw_dir ? res->pw_dir : "", res->pw_shell ? res->pw_shell : ""};
  }
}

std::optional<fs::path> home_dir(const Env& env) {
  if (auto h = env.get("HOME"); h && !h->empty()) return fs::path(*h);
  auto user = user_entry();
  if (!user || user->home.empty()) return std::nullopt;
  return fs::path(user->home);
}

std::optional<fs::path> roaming_data_dir(const Env& env) {
  if (auto p = absolute_var(env, "XDG_CONFIG_HOME")) return p;
  return under_home(env, ".config");
}

std::optional<fs::path> local_data_dir(const Env& env) {
  if (auto p = absolute_var(env, "XDG_DATA_HOME")) return p;
  return under_home(env, ".local/share");
}

std::optional<fs::path> app_data_path(const Env& env) {
  auto r = roaming_data_dir(env);
  if (!r) return std::nullopt;
  return *r / "com.tarnwick.cn.app";
}

Result<fs::path> app_data_dir(const Env& env) {
  auto p = app_data_path(env);
  if (!p) return Err("unknown path");
  std::error_code ec;
  fs::create_directories(p->parent_path(), ec);
  if (ec) return Err(os_error_text(ec.value()));
  if (::mkdir(p->c_str(), 0700) < 0 && errno != EEXIST) return Err(os_error_text(errno));
  struct stat st;
  if (::stat(p->c_str(), &st) < 0) return Err(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return Err(os_error_text(ENOTDIR));
  // The folder holds the database with the users' keys: another account's is
  // refused, not narrowed (narrowing it would leave it theirs).
  if (Status own = check_own_private(*p); !own) return Err(own.error());
  return *p;
}

std::optional<fs::path> documents_dir(const Env& env) {
  return user_dir(env, "XDG_DOCUMENTS_DIR", "Documents");
}

std::optional<fs::path> downloads_dir(const Env& env) {
  return user_dir(env, "XDG_DOWNLOAD_DIR", "Downloads");
}

}  // namespace tarnwick
