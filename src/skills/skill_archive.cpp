/*
 * Turns a ZIP archive into an installed skill folder. The installation reads the archive twice
 * with separate readers: one pass finds the shared top folder, the other unpacks into a private
 * staging folder. Entry names pass through prefix removal, splitting into components and a check
 * for repeated paths before anything is created on disk. The finished tree then takes its final
 * name by a rename, and a replaced folder is parked in a second staging folder meanwhile. Failures
 * travel upward as a kind, a path and a cause, and become display text only at the end.
 */
#include "skills/skill_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "common/fs.h"
#include "common/utf8.h"
#include "skills/skill_zip_reader.h"
#include "skills/skills_folder.h"

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

// Both characters separate, as in entry_components, so a stored name such as "pkg\lib\a.txt" is
// treated like "pkg/lib/a.txt".
bool is_separator(char c) { return c == '/' || c == '\\'; }

ArchiveError failure(ArchiveFailure kind, std::string path, std::string cause) {
  return ArchiveError{kind, std::move(path), std::move(cause)};
}

// Joins the first `n` components, so `n` must not exceed comps.size(). Passing size() - 1 gives a
// file's parent; passing 0 gives `root` itself.
std::string join_shown(const fs::path& root, const std::vector<std::string>& comps, size_t n) {
  fs::path p = root;
  for (size_t i = 0; i < n; ++i) p /= comps[i];
  return p.string();
}

// mkdir of every level below `root`; levels made earlier in this unpacking are
// remembered so a folder of 5,000 files costs one mkdir per level, not 5,000.
int make_levels(const fs::path& root, const std::vector<std::string>& comps, size_t n,
                std::unordered_set<std::string>& made) {
  std::string p = root.string();
  for (size_t i = 0; i < n; ++i) {
    p += '/';
    p += comps[i];
    if (made.count(p)) continue;
    if (::mkdir(p.c_str(), 0755) != 0) {
      int err = errno;
      struct stat st;
      // Only a real folder may be reused; the staging tree holds no links, but
      // a file entry of the same name may have taken the path.
      if (err != EEXIST || ::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // EEXIST here means that something other than a folder holds the name, so the caller gets
        // ENOTDIR, which describes the obstacle better.
        return err == EEXIST ? ENOTDIR : err;
      }
    }
    // Reached for a new folder and for one that was already there, so later entries skip both
    // system calls. The key is the full path including `root`.
    made.insert(p);
  }
  return 0;
}

// Answers 0 or an errno value. One pwrite may take only part of the block, so pointer, remaining
// size and offset move on together: 3 of 10 bytes written leaves 7 to write at offset + 3. An
// interrupted call is repeated with nothing advanced.
int write_all_at(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

std::string too_many_entries(const ArchiveLimits& l) {
  return "条目超过 " + std::to_string(l.max_entries) + " 个";
}
std::string too_many_bytes(const ArchiveLimits& l) {
  return "解压后超过 " + std::to_string(l.max_bytes) + " 字节";
}

// Copies the current entry's data into `fd`, counting against the byte cap.
std::optional<ArchiveError> copy_entry_data(ZipReader& r, int fd, uint64_t& total,
                                            const ArchiveLimits& limits) {
  bool first = true;
  for (;;) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(r.handle(), &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) return std::nullopt;
    // A CRC mismatch comes as a warning with the entry's last block.
    if (rc == ARCHIVE_WARN) return failure(ArchiveFailure::write, "", r.error());
    if (rc != ARCHIVE_OK) {
      // Nothing decoded yet means the entry could not be opened at all (an
      // unsupported method, say); later it is a damaged stream.
      return failure(first ? ArchiveFailure::read_entry : ArchiveFailure::write, "", r.error());
    }
    first = false;
    // `total` belongs to the whole archive, not to this entry, and is checked before the block is
    // written. With a cap of 100 and 90 bytes already counted, a block of 20 is refused without
    // reaching the disk.
    total += size;
    if (total > limits.max_bytes) {
      return failure(ArchiveFailure::too_large, "", too_many_bytes(limits));
    }
    if (size == 0) continue;
    if (int err = write_all_at(fd, static_cast<const char*>(buf), size, offset)) {
      return failure(ArchiveFailure::write, "", os_error_text(err));
    }
  }
}

// Empties the reader into `staging`; no value means success. Files are written under `staging`,
// while the paths in errors and callbacks are built on `shown_root`, so messages name the final
// skill folder and not a temporary one. On failure the partly filled tree stays, and the caller
// has to remove it.
std::optional<ArchiveError> unpack_skill_archive(ZipReader& r, const fs::path& staging,
                                                 const fs::path& shown_root,
                                                 const std::string& prefix,
                                                 const SkillUnpackOptions& o) {
  std::unordered_set<std::string> made;
  EntryPaths paths;
  uint64_t total = 0;
  for (size_t index = 0;; ++index) {
    ArchiveError err{};
    int rc = r.next(err);
    if (rc == 0) return std::nullopt;
    if (rc < 0) return err;
    // The index starts at 0, so with a limit of 3 the fourth entry (index 3) is refused. The check
    // comes before any entry is passed over, so links and names without components use up the
    // limit too.
    if (index >= o.limits.max_entries) {
      return failure(ArchiveFailure::too_large, "", too_many_entries(o.limits));
    }
    UnpackEntry e;
    e.index = index;
    e.raw_name = r.name();
    e.out_name = o.naming == EntryNaming::strip_common_prefix
                     ? entry_output_name(e.raw_name, prefix)
                     : e.raw_name;
    auto comps = entry_components(e.out_name);
    e.out_path = join_shown(shown_root, comps, comps.size());
    // Called before the tests below, so the callback also sees entries that are then passed over
    // or refused.
    if (o.on_entry) o.on_entry(e);
    // Nothing is left of the name, as with the entry "pkg/" once the prefix "pkg" is removed.
    // Going on would also make comps.size() - 1 below wrap around.
    if (comps.empty()) continue;

    const bool folder = is_folder_name(e.raw_name);
    // A link is never created: its target could point anywhere, and a later
    // entry written through it would land outside the skill folder.
    if (!folder && r.is_link()) continue;
    // Must come after the link test: a link that is passed over writes nothing and so must not
    // reserve its path against a real file.
    if (!paths.add(comps, folder)) {
      return failure(ArchiveFailure::duplicate, join_components(comps), "");
    }
    if (folder) {
      if (int en = make_levels(staging, comps, comps.size(), made)) {
        return failure(ArchiveFailure::create_dir, e.out_path, os_error_text(en));
      }
      continue;
    }
    if (r.is_encrypted()) {
      return failure(ArchiveFailure::read_entry, "", "encrypted entries are not supported");
    }
    // Refuses early, before the file is created, when the archive states a size. The count in
    // copy_entry_data is still needed, since the size may be absent and the data need not agree
    // with it.
    if (auto declared = r.declared_size(); declared && total + *declared > o.limits.max_bytes) {
      return failure(ArchiveFailure::too_large, "", too_many_bytes(o.limits));
    }
    // An archive need not hold folder entries, so the parents of "lib/x/a.txt" are made here if no
    // earlier entry made them.
    if (int en = make_levels(staging, comps, comps.size() - 1, made)) {
      return failure(ArchiveFailure::create_parent, join_shown(shown_root, comps, comps.size() - 1),
                     os_error_text(en));
    }
    std::string target = join_shown(staging, comps, comps.size());
    // Only the question whether anyone may execute the file survives: 0700 becomes 0755 and 0600
    // becomes 0644, before the umask applies. Other stored bits, such as setuid, are dropped.
    mode_t mode = (r.permissions() & 0111) ? 0755 : 0644;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return failure(ArchiveFailure::create_file, e.out_path, os_error_text(errno));
    auto copied = copy_entry_data(r, fd, total, o.limits);
    // Some file systems report a write error only on close, so its result counts. The descriptor
    // is closed before either error is returned, and a copying error takes precedence.
    int close_err = ::close(fd) == 0 ? 0 : errno;
    if (copied) return copied;
    if (close_err) return failure(ArchiveFailure::write, "", os_error_text(close_err));
  }
}

// Errors are dropped because this is cleanup: it must not hide the failure being reported or undo
// a finished installation.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The private folder beside the skills folder where archives are unpacked
// before they are moved into place; same file system, so the move is a rename.
// What a crash in the middle of an unpacking left there goes after a day;
// younger folders may belong to an installation running right now.
void remove_stale_staging(const fs::path& area) {
  std::error_code ec;
  auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (fs::directory_iterator it(area, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code time_ec;
    auto t = fs::last_write_time(it->path(), time_ec);
    if (!time_ec && t < cutoff) remove_tree(it->path());
  }
}

// For skills in /data/skills this creates a folder such as /data/.skill-staging/s-Ab12Cd. Each
// call returns a new, empty folder that the caller must rename away or remove. Old leftovers are
// swept on the way.
Result<fs::path> make_staging(const fs::path& skills_dir) {
  fs::path area = skills_dir.parent_path() / ".skill-staging";
  if (::mkdir(area.c_str(), 0700) != 0 && errno != EEXIST) return Err(os_error_text(errno));
  struct stat st;
  // lstat does not follow links, so a symbolic link in place of the staging area is refused, even
  // when it points to a folder.
  if (::lstat(area.c_str(), &st) != 0) return Err(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return Err(os_error_text(ENOTDIR));
  remove_stale_staging(area);
  // mkdtemp writes the chosen name back into this string, hence a modifiable std::string. The
  // folder gets mode 0700, which is why the installation widens it to 0755 before the move.
  std::string tmpl = (area / "s-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return Err(os_error_text(errno));
  return fs::path(tmpl);
}

// Plain rename would silently take over an empty folder at `to`. With RENAME_NOREPLACE the kernel
// checks and moves in one step, so an existing target gives EEXIST.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return errno;
  }
  return 0;
}

// Only a failure to open the archive is an error here. Reaching the end without a deciding name
// leaves `prefix` empty and still counts as success.
std::optional<ArchiveError> prefix_of(const ArchiveInput& input, std::string& prefix) {
  ZipReader r;
  if (auto e = r.open(input)) return e;
  prefix.clear();
  for (;;) {
    ArchiveError err{};
    int rc = r.next(err);
    if (rc == 0) return std::nullopt;
    if (rc < 0) {
      // The reader cannot go on, so the prefix stays empty. The unpacking pass returns the
      // failures it meets itself, so the damage is reported there.
      if (r.fatal()) return std::nullopt;
      continue;  // an entry that cannot be opened is passed over here
    }
    if (auto decided = prefix_decided_by(r.name())) {
      prefix = std::move(*decided);
      return std::nullopt;
    }
  }
}

}  // namespace

// With prefix "pkg", "pkg/SKILL.md" loses "pkg" and then the separators in front, giving
// "SKILL.md". A name that does not begin with the prefix, such as "other/a.txt", is returned
// whole.
std::string entry_output_name(std::string_view raw, std::string_view prefix) {
  if (prefix.empty() || raw.substr(0, prefix.size()) != prefix) return std::string(raw);
  raw.remove_prefix(prefix.size());
  while (!raw.empty() && is_separator(raw.front())) raw.remove_prefix(1);
  return std::string(raw);
}

bool is_folder_name(std::string_view name) { return !name.empty() && is_separator(name.back()); }

// The first name with an answer settles it for the archive: "pkg/a.txt" gives "pkg", while
// "README" gives an empty prefix even if everything after it lies in one folder. "pkg/" and
// "/a.txt" decide nothing.
std::optional<std::string> prefix_decided_by(std::string_view name) {
  if (name.empty() || is_folder_name(name)) return std::nullopt;
  size_t sep = name.find_first_of("/\\");
  if (sep == std::string_view::npos) return std::string();
  if (sep == 0) return std::nullopt;
  return std::string(name.substr(0, sep));
}

bool EntryPaths::add(const std::vector<std::string>& comps, bool folder) {
  // emplace keeps the earlier value when the path is taken, so it->second tells what came first.
  // "lib/" twice passes; a file "lib" before or after "lib/" is refused, as is a second file
  // "lib".
  auto [it, fresh] = taken_.emplace(join_components(comps), folder);
  return fresh || (folder && it->second);
}

std::string join_components(const std::vector<std::string>& comps) {
  std::string out;
  for (const auto& c : comps) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

std::string duplicate_entry_text(std::string_view path) {
  return "ZIP 内有重名条目: " + std::string(path) + "，无法确定应安装哪一个";
}

// ".." is dropped, not resolved: "C:\a\..\b" yields "a" and "b", not just "b". Different names can
// therefore end in the same components, which EntryPaths::add catches afterwards.
std::vector<std::string> entry_components(std::string_view name) {
  std::vector<std::string> out;
  bool first = true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view c = name.substr(start, end - start);
    // A drive ("C:") only ever opens a name; what follows it on the same
    // component ("C:x") is a plain name.
    if (first && c.size() >= 2 && c[1] == ':' &&
        ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'))) {
      c.remove_prefix(2);
    }
    first = false;
    if (!c.empty() && c != "." && c != "..") out.emplace_back(c);
    // When no separator is left, `end` is name.size() and `start` becomes one more, which ends the
    // loop. The condition uses <= so that an empty name or a trailing separator gives one empty
    // component, which is discarded.
    start = end + 1;
  }
  return out;
}

// "My Skill_2!" becomes "myskill_2": spaces and punctuation vanish without a substitute. A name
// made only of such characters gives an empty string.
std::string slug_from_name(std::string_view name) {
  std::u32string out;
  for (char32_t c : utf8_to_u32(unicode_to_lower(name))) {
    if (c == U'-' || c == U'_' || is_unicode_alphabetic(c) || is_unicode_numeric(c)) {
      out.push_back(c);
    }
  }
  return u32_to_utf8(out);
}

Result<std::string> archive_common_prefix(const ArchiveInput& input) {
  std::string prefix;
  if (auto e = prefix_of(input, prefix)) return Err(e->cause);
  return prefix;
}

Result<fs::path> install_skill_archive(const fs::path& skills_dir, std::string_view slug,
                                       const ArchiveInput& input, const SkillUnpackOptions& o,
                                       ArchiveError* error_out) {
  // Every refusal leaves through here. `notify` is false until the archive is open and its prefix
  // known, and true from staging on. The text is built before `e` is moved into `error_out`.
  auto fail = [&](ArchiveError e, bool notify) -> Result<fs::path> {
    if (notify && o.on_failure) o.on_failure(e);
    std::string text = local_archive_error_text(e, slug);
    if (error_out) *error_out = std::move(e);
    return Err(std::move(text));
  };
  if (auto st = check_slug(slug); !st) {
    return fail(failure(ArchiveFailure::bad_slug, "", st.error()), false);
  }
  std::error_code ec;
  fs::create_directories(skills_dir, ec);
  if (ec) {
    return fail(failure(ArchiveFailure::skills_dir, skills_dir.string(), os_error_text(ec.value())),
                false);
  }
  fs::path final_dir = skill_folder(skills_dir, slug);
  // Spares the unpacking when the answer is already clear. It does not settle the matter, since
  // the folder may appear later; the no-replace rename below does.
  if (o.if_exists == IfExists::refuse && path_exists(final_dir)) {
    return fail(failure(ArchiveFailure::exists, final_dir.string(), ""), false);
  }

  ZipReader reader;
  if (auto e = reader.open(input)) return fail(*e, false);
  std::string prefix;
  if (o.naming == EntryNaming::strip_common_prefix) {
    // The prefix pass uses a reader of its own, so `reader` still stands before the first entry
    // when the unpacking starts.
    if (auto e = prefix_of(input, prefix)) return fail(*e, false);
  }
  if (o.on_prefix) o.on_prefix(prefix);

  auto staging = make_staging(skills_dir);
  if (!staging) {
    return fail(failure(ArchiveFailure::skill_dir, final_dir.string(), staging.error()), true);
  }
  if (auto e = unpack_skill_archive(reader, *staging, final_dir, prefix, o)) {
    remove_tree(*staging);
    return fail(*e, true);
  }
  // Looks only at the top of the staged tree. With keep_structure, a manifest stored as
  // "pkg/SKILL.md" does not satisfy it.
  if (o.require_manifest && !path_exists(*staging / kSkillManifest)) {
    remove_tree(*staging);
    return fail(failure(ArchiveFailure::no_manifest, final_dir.string(), ""), true);
  }
  if (o.mark_saved_only) {
    // Written after the unpacking, so a file of the same name from the archive is truncated and
    // gets this content.
    int fd = ::open((*staging / kSavedOnlyMarker).c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, "1", 1);
      ::close(fd);
    }
  }
  ::chmod(staging->c_str(), 0755);

  // The old folder is moved aside, not deleted, until the new one is in place.
  fs::path old_aside;
  struct stat st;
  // lstat also finds a dangling symbolic link, which would otherwise block the final rename. The
  // rename below moves the link itself, not its target.
  if (o.if_exists == IfExists::replace && ::lstat(final_dir.c_str(), &st) == 0) {
    // A second private folder guarantees that the name "old" is free, and lies on the same file
    // system as the skills folder's sibling area.
    auto aside = make_staging(skills_dir);
    // EIO only marks the failure; when `aside` is missing, the message uses its own error text
    // instead.
    int err = aside ? 0 : EIO;
    if (aside) {
      old_aside = *aside / "old";
      if (::rename(final_dir.c_str(), old_aside.c_str()) != 0) err = errno;
    }
    if (err) {
      remove_tree(*staging);
      if (aside) remove_tree(*aside);
      return fail(failure(ArchiveFailure::replace_old, final_dir.string(),
                          aside ? os_error_text(err) : aside.error()),
                  true);
    }
  }
  if (int err = rename_noreplace(*staging, final_dir)) {
    if (!old_aside.empty()) ::rename(old_aside.c_str(), final_dir.c_str());
    remove_tree(*staging);
    if (!old_aside.empty()) remove_tree(old_aside.parent_path());
    // Another installation can take the name after the check above, or after the old folder was
    // moved aside. That is reported as an existing skill, not as a system error.
    if (err == EEXIST || err == ENOTEMPTY) {
      return fail(failure(ArchiveFailure::exists, final_dir.string(), ""), true);
    }
    return fail(failure(ArchiveFailure::finish, final_dir.string(), os_error_text(err)), true);
  }
  if (!old_aside.empty()) remove_tree(old_aside.parent_path());
  return final_dir;
}

std::string local_archive_error_text(const ArchiveError& e, std::string_view slug) {
  const std::string s(slug);
  // There is no default case, so compilers that check enum switches can point out a new kind
  // without a text. The return after the switch serves values outside the enum.
  switch (e.kind) {
    case ArchiveFailure::skills_dir:
      return "创建 skills 目录失败 (" + e.path + "): " + e.cause;
    case ArchiveFailure::bad_slug:
      return e.cause;
    case ArchiveFailure::exists:
      return "技能 '" + s + "' 已存在，请先卸载或换一个 slug";
    case ArchiveFailure::open_file:
      return "无法打开文件: " + e.cause;
    case ArchiveFailure::not_archive:
      return "无效的 ZIP 文件: " + e.cause;
    case ArchiveFailure::skill_dir:
      return "创建技能目录失败 (" + e.path + "): " + e.cause;
    case ArchiveFailure::read_entry:
      return "读取失败: " + e.cause;
    case ArchiveFailure::create_dir:
      return "创建目录失败 (" + e.path + "): " + e.cause;
    case ArchiveFailure::create_parent:
      return "创建父目录失败 (" + e.path + "): " + e.cause;
    case ArchiveFailure::create_file:
      return "创建文件失败 (" + e.path + "): " + e.cause;
    case ArchiveFailure::write:
      return "写入失败: " + e.cause;
    case ArchiveFailure::too_large:
      return "技能包过大: " + e.cause;
    case ArchiveFailure::no_manifest:
      return "解压后未找到 SKILL.md，技能包无效";
    case ArchiveFailure::replace_old:
      return "清理旧技能失败: " + e.cause;
    case ArchiveFailure::finish:
      return "创建技能目录失败 (" + e.path + "): " + e.cause;
    case ArchiveFailure::duplicate:
      return duplicate_entry_text(e.path);
  }
  return e.cause;
}

}  // namespace tarnwick
