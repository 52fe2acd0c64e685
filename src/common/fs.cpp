#include "common/fs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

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
  if (st.st_mode & 022)
    return Err(p.string() + " can be written by other accounts (mode " + mode +
               "): move it away, or check what it holds and make it private (chmod " +
               (folder ? "700" : "600") + "), and start again");
  if (st.st_mode & 077) (void)::chmod(p.c_str(), st.st_mode & 0700);
  return {};
}

Result<fs::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Err(std::string(kPathNulText));
  return fs::path(std::string(text));
}

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

int open_without_links(const fs::path& p, int flags, mode_t mode) {
  if (has_nul(p)) return -EINVAL;
  flags |= O_CLOEXEC;
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, AT_FDCWD, p.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return static_cast<int>(fd);
  // Kernels before 5.6, and sandboxes that filter the call, answer these.
  if (errno != ENOSYS && errno != EPERM) return -errno;
  int r;
  do r = ::open(p.c_str(), flags | O_NOFOLLOW, mode);
  while (r < 0 && errno == EINTR);
  return r >= 0 ? r : -errno;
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
  return step_ == Step::open ? -errnum_ : FileOps::open(p, flags, mode);
}

int FailingFileOps::write_all(int fd, std::string_view data) const {
  if (step_ != Step::write) return FileOps::write_all(fd, data);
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
std::atomic<const FileOps*> g_override{nullptr};
}

const FileOps& current_file_ops() {
  const FileOps* o = g_override.load();
  return o ? *o : real_file_ops();
}

ScopedFileOps::ScopedFileOps(const FileOps& ops) : previous_(g_override.exchange(&ops)) {}

ScopedFileOps::~ScopedFileOps() { g_override.store(previous_); }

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
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  int fd = ops.open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err(texts.write_failed + os_error_text(-fd));
  int e = ops.write_all(fd, content);
  if (!e) e = ops.fchmod(fd, mode);
  if (!e) e = ops.fsync(fd);
  int ce = ::close(fd) < 0 ? errno : 0;
  if (!e && ce && ce != EINTR) e = ce;
  if (e) return Err(texts.write_failed + os_error_text(e));
  if (int re = ops.rename(tmp, target)) return Err(texts.rename_failed + os_error_text(re));
  return {};
}

Result<std::string> read_all(int fd) {
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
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
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_file_bytes(const fs::path& p) {
  if (has_nul(p)) return Err(std::string(kPathNulText));
  int fd;
  do fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(os_error_text(errno));
  return read_all(fd);
}

Result<std::string> read_file_bytes_without_links(const fs::path& p) {
  if (has_nul(p)) return Err(std::string(kPathNulText));
  int fd = open_without_links(p, O_RDONLY);
  if (fd < 0) return Err(os_error_text(-fd));
  return read_all(fd);
}

}  // namespace tarnwick
