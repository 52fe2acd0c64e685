// export_skill_zip: the skill folder's content as a ZIP archive without a top
// folder, so that installing the export gives the same skill back.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>

#include "common/fs.h"
#include "common/utf8.h"
#include "skills/skills_folder.h"
#include "skills/zip_times.h"

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

struct FolderEntry {
  fs::path path;
  bool is_dir;
};

// Pre-order: a folder comes before its content. Only folders and regular files
// are taken. A link is left out, whatever it points to: followed, it would
// put a file from outside the skill (a key, say) into the archive, and a link
// back up the tree would make the walk endless; the archive installation
// never creates links either. Devices, pipes and sockets are no skill content,
// and reading a pipe would wait for a writer that never comes.
void collect_folder_entries(const fs::path& folder, std::vector<FolderEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code kind_ec;
    auto st = it->symlink_status(kind_ec);
    if (kind_ec) continue;
    if (fs::is_directory(st)) {
      out.push_back({it->path(), true});
      collect_folder_entries(it->path(), out);
    } else if (fs::is_regular_file(st)) {
      out.push_back({it->path(), false});
    }
  }
}

// A collected file read whole. The last component is not followed, so a link
// put in its place since the walk is refused instead of read through.
Result<std::string> read_regular_file(const fs::path& p) {
  int fd;
  do fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(os_error_text(errno));
  struct stat st;
  int e = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (e) {
    ::close(fd);
    return Err(os_error_text(e));
  }
  return read_all(fd);
}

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

// The whole archive into fd; the error is the command's message.
Status write_archive(int fd, const fs::path& folder, const std::vector<FolderEntry>& entries,
                     const Clock& clock) {
  ArchiveWriter w;
  archive_write_set_format_zip(w.a());
  archive_write_zip_set_compression_deflate(w.a());
  archive_write_set_options(w.a(), "zip:hdrcharset=UTF-8");
  if (archive_write_open_fd(w.a(), fd) != ARCHIVE_OK) return Err("打包失败: " + w.error());

  auto now_point = clock.now();
  time_t now =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now_point));
  for (const auto& [path, is_dir] : entries) {
    fs::path rel = path.lexically_relative(folder);
    if (rel.empty()) return Err("路径错误: " + path.string() + " is not inside " + folder.string());
    std::string name = utf8_lossy(rel.string());
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    archive_entry_clear(w.entry());
    archive_entry_set_mtime(w.entry(), now, 0);
    if (is_dir) {
      archive_entry_set_pathname_utf8(w.entry(), (name + "/").c_str());
      archive_entry_set_filetype(w.entry(), AE_IFDIR);
      archive_entry_set_perm(w.entry(), 0755);
      archive_entry_set_size(w.entry(), 0);
      if (archive_write_header(w.a(), w.entry()) < ARCHIVE_WARN) {
        return Err("添加目录失败: " + w.error());
      }
      continue;
    }
    auto bytes = read_regular_file(path);
    if (!bytes) return Err("读取 " + name + " 失败: " + bytes.error());
    archive_entry_set_pathname_utf8(w.entry(), name.c_str());
    archive_entry_set_filetype(w.entry(), AE_IFREG);
    archive_entry_set_perm(w.entry(), 0644);
    archive_entry_set_size(w.entry(), static_cast<la_int64_t>(bytes->size()));
    if (archive_write_header(w.a(), w.entry()) < ARCHIVE_WARN) {
      return Err("写入 " + name + " 失败: " + w.error());
    }
    if (!bytes->empty() && archive_write_data(w.a(), bytes->data(), bytes->size()) !=
                               static_cast<la_ssize_t>(bytes->size())) {
      return Err("写入 " + name + " 失败: " + w.error());
    }
  }
  if (archive_write_close(w.a()) != ARCHIVE_OK) return Err("打包失败: " + w.error());
  // The writer put local wall-clock times into the entries; the extended
  // timestamp it adds beside them already holds the true instant.
  if (auto st = set_zip_entry_times(fd, dos_time_utc(now_point)); !st) {
    return Err("打包失败: " + st.error());
  }
  return {};
}

}  // namespace

Result<std::string> export_skill_zip(const fs::path& skills_dir, std::string_view slug,
                                     const fs::path& save_path, const Clock& clock) {
  if (auto st = check_slug(slug); !st) return Err(st.error());
  fs::path folder = skill_folder(skills_dir, slug);
  std::string s(slug);
  if (!path_exists(folder)) return Err("技能 '" + s + "' 未安装");
  auto create_failed = [&](int err) {
    return Err("创建文件失败 (" + save_path.string() + "): " + os_error_text(err));
  };

  // Collected before the temporary file exists, so an export into the skill's
  // own folder does not take in its half-written self.
  std::vector<FolderEntry> entries;
  collect_folder_entries(folder, entries);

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

  Status written = write_archive(fd, folder, entries, clock);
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
