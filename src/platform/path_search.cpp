/*
 * Turns a program or file name into the paths it has under PATH, in PATH order. The public
 * functions share one search routine and differ in the test a candidate must pass and in whether
 * the first hit ends the walk. Nothing is cached: PATH is split and the disk asked on each call.
 */
#include "platform/path_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// PATH entries in order. An empty entry is the current folder, as for execvp;
// an unset PATH is execvp's default.
std::vector<fs::path> path_entries(const Env& env) {
  // "/a::/b" gives "/a", "." and "/b"; a PATH that is set but empty gives just ".".
  std::string path = env.get("PATH").value_or("/bin:/usr/bin");
  std::vector<fs::path> out;
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string entry = path.substr(start, colon == std::string::npos ? colon : colon - start);
    out.emplace_back(entry.empty() ? "." : entry);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

bool is_executable_file(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) < 0 || !S_ISREG(st.st_mode)) return false;
  // Asks with the effective ids, as exec does; plain access() would use the real ones.
  return ::faccessat(AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0;
}

bool is_regular_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// An empty name finds nothing, since joined to a folder it would match the folder itself. A folder
// listed twice in PATH yields its hit twice.
template <class Pred>
std::vector<fs::path> search(std::string_view name, const Env& env, Pred pred, bool first_only) {
  std::vector<fs::path> out;
  if (name.empty()) return out;
  if (name.find('/') != std::string_view::npos) {
    fs::path p{std::string(name)};
    if (pred(p)) out.push_back(p);
    return out;
  }
  for (const fs::path& dir : path_entries(env)) {
    fs::path p = dir / std::string(name);
    if (pred(p)) {
      out.push_back(std::move(p));
      if (first_only) break;
    }
  }
  return out;
}

}  // namespace

std::vector<fs::path> find_executables(std::string_view name, const Env& env) {
  return search(name, env, is_executable_file, false);
}

std::vector<fs::path> find_existing_in_path(std::string_view name, const Env& env) {
  return search(name, env, exists, false);
}

std::optional<fs::path> find_file_in_path(std::string_view name, const Env& env) {
  auto r = search(name, env, is_regular_file, true);
  if (r.empty()) return std::nullopt;
  return r.front();
}

}  // namespace tarnwick
