#pragma once
// File writes that never leave a half-written target, plus the OS error text
// used in every error message that carries a system cause.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnwick {

// A path that arrives as text (from the page, from a setting) becomes a path
// only through path_from_text. A NUL would end the text at the system call
// while every check before it looked at all of it, so it is refused.
inline constexpr std::string_view kPathNulText = "路径无效: 含有空字符";
Result<std::filesystem::path> path_from_text(std::string_view text);
bool has_nul(const std::filesystem::path& p);

// open(2) that follows no symbolic link anywhere on the way (openat2 with
// RESOLVE_NO_SYMLINKS; where the kernel lacks it, one component at a time with
// O_NOFOLLOW). For a path that was checked after its links were resolved: a
// link swapped in since then fails with ELOOP instead of redirecting the
// call. Answers a descriptor or -errno; O_CLOEXEC is always added.
int open_without_links(const std::filesystem::path& p, int flags, mode_t mode = 0);

// openat(2) of `rel` below the folder `dirfd` that follows no link and never
// leaves the folder: an absolute path or a ".." out of it fails with EXDEV (the
// fall-back refuses every ".."), a link on the way with ELOOP (openat2 with
// RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS; where the kernel lacks it, open_beneath_by_steps). An empty
// `rel` opens the folder itself. Answers a descriptor or -errno; O_CLOEXEC is always added.
int open_beneath(int dirfd, const std::filesystem::path& rel, int flags, mode_t mode = 0);
// The fall-back alone: each folder on the way opened from the one before with
// O_NOFOLLOW, so tests reach it on kernels that have openat2.
int open_beneath_by_steps(int dirfd, const std::filesystem::path& rel, int flags, mode_t mode = 0);

// strerror text followed by " (os error N)".
std::string os_error_text(int errnum);

// Where the user's keys are kept, a folder or file must be the user's own and
// closed to other accounts: one that another account made first, or can write
// to, lets that account read what is stored later or put something of its own
// in its place, and no change of mode takes that back (it may hold the file
// open already). Answers the refusal, naming `p`, when it belongs to another
// uid than the effective one or has group or other write access; read access
// of others on the user's own is taken away instead (0700 for a folder, 0600
// for a file). A path that does not exist passes; links are followed, as
// every later open of the path follows them.
Status check_own_private(const std::filesystem::path& p);
// How the program's start ends when its data folder fails that check.
inline constexpr std::string_view kUnsafeAppDataDirText = "Failed to open app data dir: ";

// The target with its extension replaced by "tmp" (settings.json -> settings.tmp,
// .claude.json -> .claude.tmp, .claude -> .claude.tmp, Makefile -> Makefile.tmp).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Prefixes of the three failures; the system text is appended to each. Callers
// have different wording, so the helper does not fix it.
struct AtomicWriteTexts {
  std::string mkdir_failed;
  std::string write_failed;
  std::string rename_failed;
};

// The system calls write_file_atomic goes through. Tests swap in a FailingFileOps
// to reach the write, fsync and rename failure paths, which permissions cannot
// do when the tests run as root. Each call answers 0 or an errno value.
class FileOps {
 public:
  virtual ~FileOps();
  virtual int create_directories(const std::filesystem::path& dir) const;
  // Answers a descriptor, or -errno.
  virtual int open(const std::filesystem::path& p, int flags, mode_t mode) const;
  virtual int write_all(int fd, std::string_view data) const;
  virtual int fchmod(int fd, mode_t mode) const;
  virtual int fsync(int fd) const;
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
};

class FailingFileOps : public FileOps {
 public:
  enum class Step { create_directories, open, write, fchmod, fsync, rename };
  // When `partial` is set, a failing write first writes half of its data, so a
  // test sees what a short write leaves behind.
  FailingFileOps(Step step, int errnum, bool partial = false)
      : step_(step), errnum_(errnum), partial_(partial) {}
  int create_directories(const std::filesystem::path& dir) const override;
  int open(const std::filesystem::path& p, int flags, mode_t mode) const override;
  int write_all(int fd, std::string_view data) const override;
  int fchmod(int fd, mode_t mode) const override;
  int fsync(int fd) const override;
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) const override;

 private:
  Step step_;
  int errnum_;
  bool partial_;
};

// The real system calls.
const FileOps& real_file_ops();
// What write_file_atomic uses when it is handed none: real_file_ops() unless a
// ScopedFileOps is alive. Lets a test reach a write failure deep inside a
// command without plumbing a parameter through every caller.
const FileOps& current_file_ops();

// Installs `ops` process-wide for its lifetime. Test-only; create it before any
// thread that writes files is running.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(const FileOps& ops);
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  const FileOps* previous_;
};

// Parents created; temp file beside the target (atomic_temp_path), opened
// O_CREAT|O_TRUNC|O_NOFOLLOW|O_CLOEXEC, given the existing target's mode or 0600,
// written whole, fsynced, renamed over the target. A failure after the temp file
// was created leaves it in place.
Status write_file_atomic(const std::filesystem::path& target, std::string_view content,
                         const AtomicWriteTexts& texts, const FileOps& ops = current_file_ops());

// Reads `fd` to its end and closes it, whatever the outcome.
Result<std::string> read_all(int fd);
// The whole file as bytes; the failure text is os_error_text of the cause.
Result<std::string> read_file_bytes(const std::filesystem::path& p);
// At most the first `max_bytes` of the file; what lies past them is never
// read. Ask for one byte more than a cap to learn whether the file passes it.
Result<std::string> read_file_head(const std::filesystem::path& p, size_t max_bytes);
// The same through open_without_links.
Result<std::string> read_file_bytes_without_links(const std::filesystem::path& p);

// The cause given for a path that names something other than a regular file
// (a FIFO, a device, a socket); a folder gets the system's EISDIR text.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// Opens a path from outside for reading, only when it names a regular file
// (links followed). The open never blocks: a FIFO without a writer or a device
// in the file's place is refused instead of stalling the caller. Answers the
// descriptor (close-on-exec) or the cause's text.
Result<int> open_regular_file(const std::filesystem::path& p);
// What open_regular_file makes of a descriptor it opened: kept when it is a
// regular file, else closed with the same refusal. For callers that open
// another way (open_beneath) with O_NONBLOCK so the open itself never waits.
Result<int> keep_if_regular_file(int fd);
// The whole of such a file, refused when it holds more than `max_bytes`
// (whatever it grows to while it is read).
Result<std::string> read_regular_file(const std::filesystem::path& p, size_t max_bytes);
// The same for a descriptor opened another way (one kept by
// keep_if_regular_file); it is closed whatever the outcome.
Result<std::string> read_whole_capped(int fd, size_t max_bytes);

}  // namespace tarnwick
