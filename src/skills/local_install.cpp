/*
 * Turns a ZIP archive into a skill folder by preparing options and callbacks for
 * install_skill_archive, which does the unpacking. Installing demands a manifest and traces each
 * entry, while uploading and reinstalling share save_archive and differ only in what happens to an
 * existing folder. A saved skill is told from an installed one by a marker file inside its folder,
 * so installing a saved one means removing that file. Commands that take a slug check it before
 * they build a path from it or write a trace. The overloads that take a path open the archive and
 * forward to the ones that take an ArchiveFile.
 */
#include "skills/local_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "common/temp_dir.h"
#include "skills/skills_folder.h"

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

// Each trace write replaces the file's content, so the file shows the last
// step reached. Failures are ignored: a trace never fails an installation.
void overwrite_trace(const fs::path& file, std::string_view text) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a link
  // placed under this name is not written through. The mode 0600 applies only when the file is
  // created here.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// The temporary-folder trace is rewritten for every entry, so it stays open
// for the whole installation. Each write goes to offset 0 followed by a
// truncate to its length: truncating to zero first would make some file
// systems flush the file on every close, which costs more than the unpacking.
class InstallTrace {
 public:
  InstallTrace() {
    auto file = per_user_temp_dir() / "tarnwick_install_debug.log";
    // No O_TRUNC here: the old content stays until the first write cuts it to length. If the open
    // fails, fd_ is negative and write() does nothing for the rest of the installation.
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  ~InstallTrace() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor; a copy would close the same number a second time.
  InstallTrace(const InstallTrace&) = delete;
  InstallTrace& operator=(const InstallTrace&) = delete;
  void write(const std::string& line) {
    if (fd_ < 0) return;
    if (::pwrite(fd_, line.data(), line.size(), 0) < 0) return;
    // Only a shorter line leaves old bytes behind to cut off.
    if (line.size() < length_) (void)!::ftruncate(fd_, static_cast<off_t>(line.size()));
    // With lines of 120, 90 and 150 bytes, the second write cuts the file to 90 and the third
    // needs no cut because it covers everything before it. The starting value SIZE_MAX makes the
    // first write cut as well.
    length_ = line.size();
  }

 private:
  int fd_ = -1;
  // Unknown at first: the file may hold an earlier installation's trace.
  size_t length_ = SIZE_MAX;
};

std::string start_line(const char* op, const std::string& zip, std::string_view slug,
                       const std::string& prefix, const fs::path& folder) {
  return std::string("[") + op + "] zip=" + zip + " slug=" + std::string(slug) +
         " prefix=" + prefix + " skill_dir=" + folder.string() + "\n";
}

}  // namespace

Result<std::string> install_local_skill(const fs::path& skills_dir, const ArchiveFile& zip,
                                        std::string_view slug, const ArchiveLimits& limits) {
  if (auto st = check_slug(slug); !st) return Err(st.error());
  overwrite_trace(skills_dir.parent_path() / "install_debug.log",
                  "skills_dir = " + skills_dir.string() + "\nzip_path = " + zip.path().string() +
                      "\nslug = " + std::string(slug) + "\n");
  InstallTrace trace;
  // Used only for the trace text; install_skill_archive is given skills_dir and the slug instead.
  fs::path folder = skill_folder(skills_dir, slug);
  SkillUnpackOptions o;
  o.require_manifest = true;
  o.limits = limits;
  // The callbacks capture locals of this function by reference, so they are valid only until it
  // returns.
  o.on_prefix = [&](const std::string& prefix) {
    trace.write(start_line("install_local_skill", zip.path().string(), slug, prefix, folder));
  };
  o.on_entry = [&](const UnpackEntry& e) {
    trace.write("[install_local_skill] entry[" + std::to_string(e.index) + "] raw_name=" +
                e.raw_name + " out_name=" + e.out_name + " outpath=" + e.out_path + "\n");
  };
  // Replaces the last entry line with the step that failed. Kinds outside the four cases return
  // early, which leaves the line written before them in the trace.
  o.on_failure = [&](const ArchiveError& e) {
    const char* step = nullptr;
    switch (e.kind) {
      case ArchiveFailure::skill_dir:
        step = "create skill_dir";
        break;
      case ArchiveFailure::create_dir:
        step = "create outpath dir";
        break;
      case ArchiveFailure::create_parent:
        step = "create parent";
        break;
      case ArchiveFailure::create_file:
        step = "create file";
        break;
      default:
        return;
    }
    trace.write(std::string("[install_local_skill] FAIL at ") + step + ": " + e.path +
                " err=" + e.cause + "\n");
  };
  auto r = install_skill_archive(skills_dir, slug, ArchiveInput::from_file(zip), o);
  if (!r) return Err(r.error());
  return "技能 '" + std::string(slug) + "' 安装成功";
}

namespace {

// Shared body of upload and reinstall. Unlike install_local_skill it sets no require_manifest and
// traces only the start line, since no entry or failure callback is given.
Result<std::string> save_archive(const fs::path& skills_dir, const ArchiveFile& zip,
                                 std::string_view slug, const ArchiveLimits& limits,
                                 IfExists if_exists) {
  if (auto st = check_slug(slug); !st) return Err(st.error());
  InstallTrace trace;
  fs::path folder = skill_folder(skills_dir, slug);
  SkillUnpackOptions o;
  o.if_exists = if_exists;
  o.mark_saved_only = true;
  o.limits = limits;
  o.on_prefix = [&](const std::string& prefix) {
    trace.write(start_line("upload_skill_local", zip.path().string(), slug, prefix, folder));
  };
  ArchiveError err{};
  auto r = install_skill_archive(skills_dir, slug, ArchiveInput::from_file(zip), o, &err);
  if (!r) {
    // A failure of the skills folder itself gets its own wording built from the bare cause; other
    // failures pass on the text that install_skill_archive made.
    if (err.kind == ArchiveFailure::skills_dir) return Err("创建目录失败: " + err.cause);
    return Err(r.error());
  }
  return "技能 '" + std::string(slug) + "' 已保存到本地 skills 目录";
}

}  // namespace

Result<std::string> upload_skill_local(const fs::path& skills_dir, const ArchiveFile& zip,
                                       std::string_view slug, const ArchiveLimits& limits) {
  return save_archive(skills_dir, zip, slug, limits, IfExists::refuse);
}

Result<std::string> reinstall_skill_local(const fs::path& skills_dir, std::string_view slug,
                                          const ArchiveFile& zip, const ArchiveLimits& limits) {
  return save_archive(skills_dir, zip, slug, limits, IfExists::replace);
}

// Nothing is unpacked here: the folder and its manifest must already exist. A skill that has no
// marker any more gets the same success answer, so repeating the call does no harm.
Result<std::string> install_saved_skill(const fs::path& skills_dir, std::string_view slug) {
  if (auto st = check_slug(slug); !st) return Err(st.error());
  fs::path folder = skill_folder(skills_dir, slug);
  std::string s(slug);
  if (!path_exists(folder)) return Err("技能 '" + s + "' 不存在");
  if (!path_exists(folder / kSkillManifest)) return Err("技能 '" + s + "' 缺少 SKILL.md，无法安装");
  ::unlink((folder / kSavedOnlyMarker).c_str());
  return "技能 '" + s + "' 安装成功";
}

Result<SkillInfo> preview_local_skill(const ArchiveFile& zip) { return preview_skill_archive(zip); }

// The ArchiveFile is a temporary that lives until the forwarded call has returned, so the
// reference handed on stays valid throughout. The other path overloads rely on the same.
Result<std::string> install_local_skill(const fs::path& skills_dir, const std::string& zip_path,
                                        std::string_view slug, const ArchiveLimits& limits) {
  return install_local_skill(skills_dir, ArchiveFile::open(zip_path), slug, limits);
}

Result<std::string> upload_skill_local(const fs::path& skills_dir, const std::string& zip_path,
                                       std::string_view slug, const ArchiveLimits& limits) {
  return upload_skill_local(skills_dir, ArchiveFile::open(zip_path), slug, limits);
}

Result<std::string> reinstall_skill_local(const fs::path& skills_dir, std::string_view slug,
                                          const std::string& zip_path,
                                          const ArchiveLimits& limits) {
  return reinstall_skill_local(skills_dir, slug, ArchiveFile::open(zip_path), limits);
}

Result<SkillInfo> preview_local_skill(const std::string& zip_path) {
  return preview_local_skill(ArchiveFile::open(zip_path));
}

}  // namespace tarnwick
