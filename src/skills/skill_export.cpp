// export_skill_zip: the skill folder's content as a ZIP archive without a top
// folder, so that installing the export gives the same skill back.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/fs.h"
#include "common/utf8.h"
#include "skills/skills_folder.h"

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

// Pre-order: a folder comes before its content. Links are not followed into,
// so a link back up the tree cannot make the walk endless.
void collect_folder_entries(const fs::path& folder, std::vector<std::pair<fs::path, bool>>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code kind_ec;
    auto st = it->symlink_status(kind_ec);
    if (kind_ec) continue;
    bool is_dir = fs::is_directory(st);
    out.emplace_back(it->path(), is_dir);
    if (is_dir) collect_folder_entries(it->path(), out);
  }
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

}  // namespace

Result<std::string> export_skill_zip(const fs::path& skills_dir, std::string_view slug,
                                     const fs::path& save_path) {
  if (auto st = check_slug(slug); !st) return Err(st.error());
  fs::path folder = skill_folder(skills_dir, slug);
  std::string s(slug);
  if (!path_exists(folder)) return Err("技能 '" + s + "' 未安装");

  int fd = ::open(save_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Err("创建文件失败 (" + save_path.string() + "): " + os_error_text(errno));
  }
  // Declared before the writer so that it closes the descriptor only after the
  // writer, which may still flush into it, is gone.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  ArchiveWriter w;
  archive_write_set_format_zip(w.a());
  archive_write_zip_set_compression_deflate(w.a());
  archive_write_set_options(w.a(), "zip:hdrcharset=UTF-8");
  if (archive_write_open_fd(w.a(), fd) != ARCHIVE_OK) return Err("打包失败: " + w.error());

  std::vector<std::pair<fs::path, bool>> entries;
  collect_folder_entries(folder, entries);
  time_t now = ::time(nullptr);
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
    auto bytes = read_file_bytes(path);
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
  return "技能 '" + s + "' 已导出到 " + save_path.string();
}

}  // namespace tarnwick
