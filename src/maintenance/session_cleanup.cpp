/*
 * Walks the session folders under the home directory and removes, or only counts, the files its
 * rules select. Cleanup and estimate share go_through and differ in the `remove` flag, so both
 * follow the same rules. For each folder a FolderPass lists the entries, groups them by session
 * key, applies the name rules and then trims each group's checkpoints. The report and the running
 * size are passed by reference from folder to folder, so the totals add up. A folder that cannot
 * be opened ends the run with an error; what was removed before it stays removed.
 */
#include "maintenance/session_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <string>

#include "common/fs.h"
#include "common/utf8.h"
#include "platform/paths.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// A name's part before the first dot must be at least this long to count as a session key.
// "sessions.json" gives 8 bytes and stays ungrouped, while a 36-character UUID forms a group.
// Checkpoints are trimmed only within groups.
constexpr size_t kMinSessionKeyBytes = 32;

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct Entry {
  std::string raw;   // as the file system has it, for unlinkat
  std::string name;  // lossy UTF-8, for the rules
  uint64_t size = 0;
  timespec mtime{};
  bool is_dir = false;
};

// lstat does not follow links, so a link to a folder answers false, as does a path that cannot be
// examined.
bool is_real_dir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

enum class Rule { Deleted, Bak, Lock, None };

// The order decides names that match twice: "a.deleted.1.bak" counts as Deleted, and "a.lock.bak"
// as Bak.
Rule rule_of(std::string_view name) {
  if (contains(name, ".deleted.")) return Rule::Deleted;
  if (name.ends_with(".bak") || contains(name, ".bak.")) return Rule::Bak;
  if (name.ends_with(".lock")) return Rule::Lock;
  return Rule::None;
}

bool older(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

class FolderPass {
 public:
  FolderPass(uint64_t keep, bool remove, const UnlinkEntry& unlink_entry, CleanupReport& report,
             uint64_t& current_bytes)
      : keep_(keep),
        remove_(remove),
        unlink_entry_(unlink_entry),
        report_(report),
        current_bytes_(current_bytes) {}

  Status run(const fs::path& dir) {
    // O_NOFOLLOW: the folder was checked to be a real one, and must still be
    // when it is opened.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Err("读取目录失败 " + dir.string() + ": " + os_error_text(errno));
    std::unique_ptr<DIR, DirClose> d(::fdopendir(fd));
    if (!d) {
      // Saved first, because close may overwrite errno. The descriptor is still ours to close
      // here; once fdopendir succeeds, closedir closes it.
      const int e = errno;
      ::close(fd);
      return Err("读取目录失败 " + dir.string() + ": " + os_error_text(e));
    }
    // Valid only while `d` lives. Removal goes through this descriptor, so it acts on the folder
    // that was opened even if the path is replaced meanwhile.
    dfd_ = fd;

    std::vector<Entry> ungrouped;
    std::map<std::string, std::vector<Entry>> groups;
    // The whole listing is collected before anything is unlinked, so removals cannot disturb
    // readdir.
    while (dirent* de = ::readdir(d.get())) {
      std::string raw = de->d_name;
      if (raw == "." || raw == "..") continue;
      struct stat st {};
      // A link is measured as itself, not as its target. An entry that has vanished since it was
      // listed is passed over.
      if (::fstatat(fd, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      Entry e;
      e.name = utf8_lossy(raw);
      e.raw = std::move(raw);
      e.is_dir = S_ISDIR(st.st_mode);
      e.size = e.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
      e.mtime = st.st_mtim;
      // Without a dot, find gives npos and the whole name is the key. The key is copied out before
      // `e` is moved.
      const std::string key = e.name.substr(0, e.name.find('.'));
      if (key.size() >= kMinSessionKeyBytes)
        groups[key].push_back(std::move(e));
      else
        ungrouped.push_back(std::move(e));
    }

    for (const Entry& e : ungrouped)
      if (!apply_rule(e)) current_bytes_ += e.size;

    for (auto& [key, entries] : groups) {
      // Points into `entries`, which must not change while these pointers are in use.
      std::vector<const Entry*> checkpoints;
      for (const Entry& e : entries) {
        if (apply_rule(e)) continue;
        // Checkpoints, kept or surplus, are not added to current_bytes_; they have their own
        // counters.
        if (!e.is_dir && contains(e.name, ".checkpoint."))
          checkpoints.push_back(&e);
        else
          current_bytes_ += e.size;
      }
      // Oldest first, so the surplus is at the front. Equal times keep their listing order.
      std::stable_sort(checkpoints.begin(), checkpoints.end(),
                       [](const Entry* a, const Entry* b) { return older(a->mtime, b->mtime); });
      // With 5 checkpoints and keep_ 2 the surplus is 3: indices 0 to 2 go, 3 and 4 stay. The
      // comparison keeps the unsigned subtraction from wrapping when there are fewer than keep_.
      const size_t surplus = checkpoints.size() > keep_ ? checkpoints.size() - keep_ : 0;
      for (size_t i = 0; i < checkpoints.size(); ++i) {
        if (i < surplus) {
          if (remove_entry(*checkpoints[i])) ++report_.removed_checkpoints;
        } else {
          ++report_.kept_checkpoints;
        }
      }
    }
    return {};
  }

 private:
  // True when a removal rule claimed the entry (removed or not).
  bool apply_rule(const Entry& e) {
    // unlink never removes a folder, so a folder is never taken by a rule: it
    // stays, and the estimate must say so too.
    if (e.is_dir) return false;
    const Rule r = rule_of(e.name);
    if (r == Rule::None) return false;
    // The entry stays claimed although nothing was removed, so it is counted neither as removed
    // nor as current, and is not taken for a checkpoint.
    if (!remove_entry(e)) return true;
    switch (r) {
      case Rule::Deleted:
        ++report_.removed_deleted;
        break;
      case Rule::Bak:
        ++report_.removed_bak;
        break;
      case Rule::Lock:
        ++report_.removed_lock;
        break;
      case Rule::None:
        break;
    }
    return true;
  }

  // With remove_ false nothing is touched and the entry is counted as if it had been unlinked,
  // which is how the estimate gets its figures.
  bool remove_entry(const Entry& e) {
    if (remove_) {
      const int failed = unlink_entry_ ? unlink_entry_(dfd_, e.raw)
                                       : (::unlinkat(dfd_, e.raw.c_str(), 0) == 0 ? 0 : errno);
      // A file that is still there was not freed, whatever the rule said.
      if (failed) return false;
    }
    ++report_.deleted_files;
    report_.freed_bytes += e.size;
    return true;
  }

  uint64_t keep_;
  bool remove_;
  const UnlinkEntry& unlink_entry_;
  CleanupReport& report_;
  uint64_t& current_bytes_;
  int dfd_ = -1;
};

Result<CleanupReport> go_through(uint64_t keep, bool remove, const Env& env,
                                 const UnlinkEntry& unlink_entry) {
  CleanupReport report;
  uint64_t current_bytes = 0;
  for (const fs::path& dir : find_session_dirs(env)) {
    FolderPass pass(keep, remove, unlink_entry, report, current_bytes);
    Status st = pass.run(dir);
    if (!st) return Err(st.error());
  }
  // Rounded to one decimal: 1600000 bytes are about 1.526 MB, which becomes 15.26, then 15, then
  // 1.5.
  report.current_session_size_mb =
      std::round(static_cast<double>(current_bytes) / 1048576.0 * 10.0) / 10.0;
  return report;
}

}  // namespace

ojson cleanup_report_json(const CleanupReport& r) {
  ojson j = ojson::object();
  j["deleted_files"] = r.deleted_files;
  j["freed_bytes"] = r.freed_bytes;
  j["kept_checkpoints"] = r.kept_checkpoints;
  j["removed_checkpoints"] = r.removed_checkpoints;
  j["removed_deleted"] = r.removed_deleted;
  j["removed_bak"] = r.removed_bak;
  j["removed_lock"] = r.removed_lock;
  // JSON has no notation for NaN or infinity.
  if (std::isfinite(r.current_session_size_mb))
    j["current_session_size_mb"] = r.current_session_size_mb;
  else
    j["current_session_size_mb"] = nullptr;
  return j;
}

std::vector<fs::path> find_session_dirs(const Env& env) {
  std::vector<fs::path> out;
  // An empty HOME is no home: it would make the search run under whatever the
  // working folder happens to be.
  auto home = home_dir(env);
  if (!home || home->empty()) return out;
  const fs::path agents = *home / ".vazor" / "agents";
  std::unique_ptr<DIR, DirClose> d(::opendir(agents.c_str()));
  if (!d) return out;
  while (dirent* de = ::readdir(d.get())) {
    const std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    const fs::path agent = agents / name;
    if (!is_real_dir(agent)) continue;
    const fs::path sessions = agent / "sessions";
    if (is_real_dir(sessions)) out.push_back(sessions);
  }
  return out;
}

Result<CleanupReport> cleanup_sessions_cache(std::optional<uint64_t> keep_checkpoints,
                                             const Env& env, const UnlinkEntry& unlink_entry) {
  const uint64_t keep = keep_checkpoints.value_or(1);
  // Refused before any folder is opened.
  if (keep == 0) return Err("至少保留 1 个 checkpoint");
  return go_through(keep, true, env, unlink_entry);
}

Result<CleanupReport> estimate_cleanable_space(const Env& env) {
  // The empty UnlinkEntry is never called, since `remove` is false.
  return go_through(1, false, env, {});
}

}  // namespace tarnwick
