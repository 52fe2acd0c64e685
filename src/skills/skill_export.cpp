// export_skill_zip: the skill folder's content as a ZIP archive without a top
// folder, so that installing the export gives the same skill back.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <random>

#include "common/fs.h"
#include "common/utf8.h"
#include "skills/skills_folder.h"
#include "skills/zip_times.h"

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

// The archive is written to a new file beside the target and renamed over it
// only when complete, so a failed export leaves whatever file was there. Same
// folder, so the rename stays on one file system. O_EXCL with the mode a new
// file gets (the umask applies) and a random name: nothing of someone else's
// is opened or replaced.
int open_temp_beside(const fs::path& target, fs::path& tmp) {
  std::random_device rd;
  std::string base = target.filename().string().substr(0, 200);
  for (int attempt = 0; attempt < 64; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", rd(), rd());
    tmp = target.parent_path() / ("." + base + suffix);
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

class ArchiveWriter {
 public:
  ArchiveWriter() {
    utf8_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8_) previous_ = ::uselocale(utf8_);
    a_ = archive_write_new();
    entry_ = archive_entry_new();
  }
  ~ArchiveWriter() {
    if (a_) archive_write_free(a_);
    if (entry_) archive_entry_free(entry_);
    if (utf8_) {
      ::uselocale(previous_);
      ::freelocale(utf8_);
    }
  }
  struct archive* a() {
    return a_;
  }
  struct archive_entry* entry() {
    return entry_;
  }
  std::string error() const {
    const char* e = archive_error_string(a_);
    return e ? utf8_lossy(e) : "unknown archive error";
  }

 private:
  locale_t utf8_ = nullptr;
  locale_t previous_ = nullptr;
  struct archive* a_ = nullptr;
  struct archive_entry* entry_ = nullptr;
};

// Closes a descriptor or a listing when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The export walks and reads through descriptors: each folder is opened from
// its parent's descriptor and each file from its folder's, never following a
// link. What a racing process swaps in after a name was listed (a sub-folder
// replaced by a link to ~/.ssh, say) is then met as what it is and left out,
// where a path would be resolved anew and lead out of the skill. Only folders
// and regular files are taken: a link back up the tree would make the walk
// endless, devices, pipes and sockets are no skill content, and reading a pipe
// would wait for a writer that never comes.
class SkillWalk {
 public:
  SkillWalk(ArchiveWriter& w, time_t now, struct stat skip) : w_(w), now_(now), skip_(skip) {}

  // Pre-order: a folder's entry comes before its content, each folder's
  // content in listing order. A folder that cannot be listed adds nothing.
  Status add_content(int dirfd, const std::string& prefix) {
    int own = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return {};
    std::unique_ptr<DIR, DirCloser> d(::fdopendir(own));
    if (!d) {
      ::close(own);
      return {};
    }
    while (struct dirent* de = ::readdir(d.get())) {
      const std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::fstatat(dirfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string rel = prefix + std::string(name);
      if (S_ISDIR(st.st_mode)) {
        if (auto s = add_folder(dirfd, de->d_name, rel); !s) return s;
      } else if (S_ISREG(st.st_mode)) {
        if (auto s = add_file(dirfd, de->d_name, rel); !s) return s;
      }
    }
    return {};
  }

 private:
  Status add_folder(int dirfd, const char* name, const std::string& rel) {
    int sub = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // No longer a folder (a link now, or gone): left out like any link.
    if (sub < 0 && (errno == ENOTDIR || errno == ELOOP || errno == ENOENT)) return {};
    FdCloser closer{sub};
    const std::string entry = entry_name(rel);
    header(entry + "/", AE_IFDIR, 0755, 0);
    if (archive_write_header(w_.a(), w_.entry()) < ARCHIVE_WARN) {
      return Err("添加目录失败: " + w_.error());
    }
    if (sub < 0) return {};
    return add_content(sub, rel + "/");
  }

  Status add_file(int dirfd, const char* name, const std::string& rel) {
    const std::string entry = entry_name(rel);
    int fd;
    do fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno == ELOOP || errno == ENOENT)) return {};
    if (fd < 0) return Err("读取 " + entry + " 失败: " + os_error_text(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return Err("读取 " + entry + " 失败: " + os_error_text(e));
    }
    // Not a regular file any more, or the archive being written (an export
    // into the skill's own folder must not take in its half-written self).
    if (!S_ISREG(st.st_mode) || (st.st_dev == skip_.st_dev && st.st_ino == skip_.st_ino)) {
      ::close(fd);
      return {};
    }
    auto bytes = read_all(fd);
    if (!bytes) return Err("读取 " + entry + " 失败: " + bytes.error());
    header(entry, AE_IFREG, 0644, bytes->size());
    if (archive_write_header(w_.a(), w_.entry()) < ARCHIVE_WARN) {
      return Err("写入 " + entry + " 失败: " + w_.error());
    }
    if (!bytes->empty() && archive_write_data(w_.a(), bytes->data(), bytes->size()) !=
                               static_cast<la_ssize_t>(bytes->size())) {
      return Err("写入 " + entry + " 失败: " + w_.error());
    }
    return {};
  }

  static std::string entry_name(const std::string& rel) {
    std::string name = utf8_lossy(rel);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    return name;
  }

  void header(const std::string& name, unsigned type, int perm, size_t size) {
    archive_entry_clear(w_.entry());
    archive_entry_set_mtime(w_.entry(), now_, 0);
    archive_entry_set_pathname_utf8(w_.entry(), name.c_str());
    archive_entry_set_filetype(w_.entry(), type);
    archive_entry_set_perm(w_.entry(), perm);
    archive_entry_set_size(w_.entry(), static_cast<la_int64_t>(size));
  }

  ArchiveWriter& w_;
  time_t now_;
  struct stat skip_;
};

// The whole archive of the folder `skill_fd` into fd; the error is the
// command's message.
Status write_archive(int fd, int skill_fd, const Clock& clock) {
  struct stat self;
  if (::fstat(fd, &self) != 0) return Err("打包失败: " + os_error_text(errno));
  ArchiveWriter w;
  archive_write_set_format_zip(w.a());
  archive_write_zip_set_compression_deflate(w.a());
  archive_write_set_options(w.a(), "zip:hdrcharset=UTF-8");
  if (archive_write_open_fd(w.a(), fd) != ARCHIVE_OK) return Err("打包失败: " + w.error());

  auto now_point = clock.now();
  time_t now =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now_point));
  SkillWalk walk(w, now, self);
  if (auto st = walk.add_content(skill_fd, ""); !st) return st;
  if (archive_write_close(w.a()) != ARCHIVE_OK) return Err("打包失败: " + w.error());
  // The writer put local wall-clock times into the entries; the extended
  // timestamp it adds beside them already holds the true instant.
  if (auto st = set_zip_entry_times(fd, dos_time_utc(now_point)); !st) {
    return Err("打包失败: " + st.error());
  }
  return {};
}

// The skill folder as a descriptor. The skills folder itself is the user's
// own and may be reached through a link; the skill folder in it may not, or
// the export would take whatever the link points at.
Result<int> open_skill_folder(const fs::path& skills_dir, const std::string& slug) {
  const std::string missing = "技能 '" + slug + "' 未安装";
  int parent = ::open(skills_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return Err(missing);
  FdCloser closer{parent};
  int fd = ::openat(parent, slug.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int e = errno;
  struct stat st;
  if (e == ENOTDIR || e == ELOOP) {
    if (::fstatat(parent, slug.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return Err("技能 '" + slug + "' 的文件夹是符号链接，未导出");
    }
    return Err(missing);
  }
  if (e == ENOENT) return Err(missing);
  return Err("打包失败: " + os_error_text(e));
}

}  // namespace

Result<std::string> export_skill_zip(const fs::path& skills_dir, std::string_view slug,
                                     const fs::path& save_path, const Clock& clock) {
  if (auto st = check_slug(slug); !st) return Err(st.error());
  std::string s(slug);
  auto create_failed = [&](int err) {
    return Err("创建文件失败 (" + save_path.string() + "): " + os_error_text(err));
  };
  auto skill = open_skill_folder(skills_dir, s);
  if (!skill) return Err(skill.error());
  FdCloser skill_closer{*skill};

  // The target is replaced by name, which would neither follow a link nor
  // write into a folder; both are refused as writing into them always was.
  std::optional<mode_t> keep_mode;
  struct stat st;
  if (::lstat(save_path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return create_failed(ELOOP);
    if (S_ISDIR(st.st_mode)) return create_failed(EISDIR);
    if (S_ISREG(st.st_mode)) keep_mode = st.st_mode & 07777;
  }
  fs::path tmp;
  int fd = open_temp_beside(save_path, tmp);
  if (fd < 0) return create_failed(-fd);

  Status written = write_archive(fd, *skill, clock);
  int err = 0;
  if (written && keep_mode && ::fchmod(fd, *keep_mode) != 0) err = errno;
  // On disk before the rename: a crash must not swap the old file for an
  // empty one.
  if (written && !err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && written && !err && errno != EINTR) err = errno;
  if (written && err) written = Err("打包失败: " + os_error_text(err));
  if (written && ::rename(tmp.c_str(), save_path.c_str()) != 0) written = create_failed(errno);
  if (!written) {
    ::unlink(tmp.c_str());
    return Err(written.error());
  }
  return "技能 '" + s + "' 已导出到 " + save_path.string();
}

}  // namespace tarnwick
