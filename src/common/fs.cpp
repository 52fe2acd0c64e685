/*
 * Opens, reads and replaces files, turning system failures into errno values or texts. Opens that
 * refuse links try openat2 first and walk the path one component at a time only when that call is
 * unavailable. The readers end in one of two loops, which own the descriptor they are given and
 * close it on success and on failure. Atomic writes go through a FileOps object, by default the
 * one a process-wide pointer selects, so a single step can be made to fail.
 */
#include "common/fs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace tarnwick {

namespace fs = std::filesystem;

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Status check_own_private(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  const bool folder = S_ISDIR(st.st_mode);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (st.st_uid != ::geteuid())
    return Err(p.string() + " belongs to another account (uid " + std::to_string(st.st_uid) +
               "), not to this user (uid " + std::to_string(::geteuid()) +
               "): move it away and start again");
  // Tested before the read bits because it refuses rather than repairs: 0664 & 022 is 020, so such
  // a file stops here with its mode unchanged.
  if (st.st_mode & 022)
    return Err(p.string() + " can be written by other accounts (mode " + mode +
               "): move it away, or check what it holds and make it private (chmod " +
               (folder ? "700" : "600") + "), and start again");
  // 0644 has no write bits for others but 0644 & 077 is 044, so it becomes 0600; 0755 becomes
  // 0700.
  if (st.st_mode & 077) (void)::chmod(p.c_str(), st.st_mode & 0700);
  return {};
}

Result<fs::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Err(std::string(kPathNulText));
  return fs::path(std::string(text));
}

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

namespace {

// openat2 with the given resolve flags; answers a descriptor, -errno, or
// -ENOSYS where the call is missing.
int openat2_with(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  // O_TMPFILE holds O_DIRECTORY's bit, and openat2 refuses a mode it would not use.
  how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
  how.resolve = resolve;
  long fd;
  do fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return static_cast<int>(fd);
  // Kernels before 5.6, and sandboxes that filter the call, answer these.
  if (errno == ENOSYS || errno == EPERM) return -ENOSYS;
  return -errno;
}

// What openat2 does, one component at a time: each folder on the way opened
// from the one before without following a link, the last component opened
// with O_NOFOLLOW. With `beneath`, an absolute path or ".." is refused as
// RESOLVE_BENEATH refuses it.
int open_by_steps(int dirfd, const std::string& path, int flags, mode_t mode, bool beneath) {
  if (path.starts_with('/')) {
    if (beneath) return -EXDEV;
    // An absolute path restarts as a relative one from a descriptor for the root, so the same walk
    // serves both.
    int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -errno;
    int r = open_by_steps(root, path.substr(1), flags, mode, false);
    ::close(root);
    return r;
  }
  std::vector<std::string> parts;
  // Empty parts and "." are dropped: "a//./b" gives a and b. At the last part, end is the path's
  // size, so at moves past it and the loop stops.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      if (part == ".." && beneath) return -EXDEV;
      parts.push_back(std::move(part));
    }
    at = end + 1;
  }
  // Splitting loses a trailing slash, so its meaning, that the last part must be a folder, is
  // carried over as a flag.
  if (path.ends_with('/')) flags |= O_DIRECTORY;
  // An empty path, "." or what remains of "/" leaves no parts; "." then opens the starting folder
  // itself.
  if (parts.empty()) parts.push_back(".");
  int cur = dirfd;
  // On the first round cur is still the caller's dirfd, which must stay open.
  auto close_cur = [&] {
    if (cur != dirfd) ::close(cur);
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next;
    do next = ::openat(cur, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    while (next < 0 && errno == EINTR);
    if (next < 0) {
      // Saved before close_cur(), since close may overwrite errno.
      int e = errno;
      close_cur();
      return -e;
    }
    // The parent can go only once the child is open from it; from here the walk holds the child
    // alone.
    close_cur();
    cur = next;
    // O_PATH with O_NOFOLLOW opens a link itself rather than failing.
    struct stat st;
    int e = ::fstat(cur, &st) != 0 ? errno
            : S_ISLNK(st.st_mode)  ? ELOOP
            : !S_ISDIR(st.st_mode) ? ENOTDIR
                                   : 0;
    if (e) {
      close_cur();
      return -e;
    }
  }
  int fd;
  // Only the last component gets the caller's flags and mode. O_NOFOLLOW makes a link here fail
  // with ELOOP by itself, except under O_PATH, which the check below handles.
  do fd = ::openat(cur, parts.back().c_str(), flags | O_NOFOLLOW, mode);
  while (fd < 0 && errno == EINTR);
  int e = fd < 0 ? errno : 0;
  close_cur();
  if (fd < 0) return -e;
  if (flags & O_PATH) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      return -ELOOP;
    }
  }
  return fd;
}

}  // namespace

int open_without_links(const fs::path& p, int flags, mode_t mode) {
  if (has_nul(p)) return -EINVAL;
  flags |= O_CLOEXEC;
  int fd = openat2_with(AT_FDCWD, p.c_str(), flags, mode, RESOLVE_NO_SYMLINKS);
  // Any other answer is final, including a refused link; only a missing call is worth a second
  // attempt by steps.
  if (fd != -ENOSYS) return fd;
  return open_by_steps(AT_FDCWD, p.native(), flags, mode, false);
}

int open_beneath(int dirfd, const fs::path& rel, int flags, mode_t mode) {
  if (has_nul(rel)) return -EINVAL;
  flags |= O_CLOEXEC;
  // openat2 fails on an empty string, so the folder itself is asked for as ".". The walk does the
  // same for an empty list of parts.
  const char* path = rel.empty() ? "." : rel.c_str();
  int fd = openat2_with(dirfd, path, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
  if (fd != -ENOSYS) return fd;
  return open_beneath_by_steps(dirfd, rel, flags, mode);
}

int open_beneath_by_steps(int dirfd, const fs::path& rel, int flags, mode_t mode) {
  if (has_nul(rel)) return -EINVAL;
  return open_by_steps(dirfd, rel.native(), flags | O_CLOEXEC, mode, true);
}

fs::path atomic_temp_path(const fs::path& target) {
  fs::path p = target;
  // std::filesystem treats a leading dot as part of the stem, so ".claude.json"
  // has the extension ".json" and ".claude" has none: both end up ".claude.tmp".
  p.replace_extension("tmp");
  return p;
}

FileOps::~FileOps() = default;

int FileOps::create_directories(const fs::path& dir) const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ec.value() ? ec.value() : EIO;
  return 0;
}

int FileOps::open(const fs::path& p, int flags, mode_t mode) const {
  int fd;
  do fd = ::open(p.c_str(), flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}

// A write may take only part of the data, so what was accepted is cut off the front and the rest
// offered again. A signal before any byte was taken just repeats the call.
int FileOps::write_all(int fd, std::string_view data) const {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int FileOps::fchmod(int fd, mode_t mode) const { return ::fchmod(fd, mode) < 0 ? errno : 0; }

int FileOps::fsync(int fd) const { return ::fsync(fd) < 0 ? errno : 0; }

int FileOps::rename(const fs::path& from, const fs::path& to) const {
  return ::rename(from.c_str(), to.c_str()) < 0 ? errno : 0;
}

int FailingFileOps::create_directories(const fs::path& dir) const {
  return step_ == Step::create_directories ? errnum_ : FileOps::create_directories(dir);
}

int FailingFileOps::open(const fs::path& p, int flags, mode_t mode) const {
  // Negated because open answers a descriptor or -errno, while the other steps answer a plain
  // errno.
  return step_ == Step::open ? -errnum_ : FileOps::open(p, flags, mode);
}

int FailingFileOps::write_all(int fd, std::string_view data) const {
  if (step_ != Step::write) return FileOps::write_all(fd, data);
  // Nine bytes leave four behind. The result of this write is ignored, as the set error is
  // reported either way.
  if (partial_) FileOps::write_all(fd, data.substr(0, data.size() / 2));
  return errnum_;
}

int FailingFileOps::fchmod(int fd, mode_t mode) const {
  return step_ == Step::fchmod ? errnum_ : FileOps::fchmod(fd, mode);
}

int FailingFileOps::fsync(int fd) const {
  return step_ == Step::fsync ? errnum_ : FileOps::fsync(fd);
}

int FailingFileOps::rename(const fs::path& from, const fs::path& to) const {
  return step_ == Step::rename ? errnum_ : FileOps::rename(from, to);
}

const FileOps& real_file_ops() {
  static const FileOps ops;
  return ops;
}

namespace {
// Null means no override, so the real calls are used.
std::atomic<const FileOps*> g_override{nullptr};
}

const FileOps& current_file_ops() {
  const FileOps* o = g_override.load();
  return o ? *o : real_file_ops();
}

// Remembers what was installed before, so nested scopes work if they end in reverse order. Only
// the address is kept: ops must outlive this object.
ScopedFileOps::ScopedFileOps(const FileOps& ops) : previous_(g_override.exchange(&ops)) {}

ScopedFileOps::~ScopedFileOps() { g_override.store(previous_); }

// The order matters: content, mode and fsync are all finished on the temp file before the rename
// makes it visible under the target's name. Up to then the target is untouched.
Status write_file_atomic(const fs::path& target, std::string_view content,
                         const AtomicWriteTexts& texts, const FileOps& ops) {
  if (has_nul(target)) return Err(texts.write_failed + std::string(kPathNulText));
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (int e = ops.create_directories(parent)) return Err(texts.mkdir_failed + os_error_text(e));
  }
  fs::path tmp = atomic_temp_path(target);
  // A file that holds a key must not become readable by others on rewrite, and
  // a new one starts private. The temp file may be a stale one with any mode, so
  // the mode is always set explicitly.
  mode_t mode = 0600;
  struct stat st;
  // Read before anything is written, because after the rename the old file's mode would be gone.
  // When stat fails, 0600 stands.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  int fd = ops.open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err(texts.write_failed + os_error_text(-fd));
  int e = ops.write_all(fd, content);
  // The mode given to open applies only to a file it creates and is narrowed by the umask; fchmod
  // sets it exactly.
  if (!e) e = ops.fchmod(fd, mode);
  // Without this, a crash after the rename could leave the target's name on data that never
  // reached the disk.
  if (!e) e = ops.fsync(fd);
  // Closes even after a failure, but the earlier error wins. EINTR is let pass because Linux has
  // already released the descriptor, so a retry could close someone else's.
  int ce = ::close(fd) < 0 ? errno : 0;
  if (!e && ce && ce != EINTR) e = ce;
  if (e) return Err(texts.write_failed + os_error_text(e));
  if (int re = ops.rename(tmp, target)) return Err(texts.rename_failed + os_error_text(re));
  return {};
}

namespace {

// Reads `fd` up to `max_bytes` or its end and closes it, whatever the outcome.
Result<std::string> read_up_to(int fd, size_t max_bytes) {
  std::string out;
  struct stat st;
  // The size only saves reallocations; the loop decides how much is read, so a pipe or a growing
  // file works too.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes));
  char buf[65536];
  while (out.size() < max_bytes) {
    // Never asks for more than is left: a limit of 70000 reads at most 65536 bytes, then 4464.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Err(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> read_all(int fd) { return read_up_to(fd, SIZE_MAX); }

Result<std::string> read_file_bytes(const fs::path& p) { return read_file_head(p, SIZE_MAX); }

Result<std::string> read_file_head(const fs::path& p, size_t max_bytes) {
  if (has_nul(p)) return Err(std::string(kPathNulText));
  int fd;
  do fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(os_error_text(errno));
  return read_up_to(fd, max_bytes);
}

Result<std::string> read_file_bytes_without_links(const fs::path& p) {
  if (has_nul(p)) return Err(std::string(kPathNulText));
  int fd = open_without_links(p, O_RDONLY);
  if (fd < 0) return Err(os_error_text(-fd));
  return read_all(fd);
}

Result<int> open_regular_file(const fs::path& p) {
  if (has_nul(p)) return Err(std::string(kPathNulText));
  int fd;
  // O_NOCTTY keeps a terminal at this path from becoming the process's controlling terminal.
  do fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(os_error_text(errno));
  return keep_if_regular_file(fd);
}

Result<int> keep_if_regular_file(int fd) {
  // Asks the open descriptor, not the path, so the answer holds for the very file that will be
  // read, even if the name changes meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Err(os_error_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string(kNotRegularFile));
  }
  return fd;
}

Result<std::string> read_regular_file(const fs::path& p, size_t max_bytes) {
  auto fd = open_regular_file(p);
  if (!fd) return Err(fd.error());
  // The descriptor passes to read_whole_capped here, which closes it.
  return read_whole_capped(*fd, max_bytes);
}

Result<std::string> read_whole_capped(int fd, size_t max_bytes) {
  auto too_large = [&] {
    ::close(fd);
    // Shifting by 20 gives whole MiB, rounded down: 5242880 shows as 5.
    return Err("file larger than " + std::to_string(max_bytes >> 20) + " MiB");
  };
  struct stat st {};
  // Refuses a file already too large before reading any of it. If fstat fails, st stays zero and
  // the reserve below asks for nothing.
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Err(os_error_text(e));
    }
    if (n == 0) break;
    // Checked before appending, so out never exceeds the limit even if the file grew after fstat.
    // Exactly max_bytes is still accepted.
    if (out.size() + static_cast<size_t>(n) > max_bytes) return too_large();
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tarnwick
