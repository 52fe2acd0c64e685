#pragma once
// Skill archives (ZIP) into skill folders. The archive is unpacked into a
// private staging folder beside the skills folder and moved into place only
// when every entry was written and the checks passed, so a damaged or hostile
// archive never leaves a half-written skill behind and never costs the user
// the version that was installed before.
//
// Entries are streamed to disk (never held whole in memory), only regular
// files and folders are created (links are passed over), and every entry name
// is reduced to its plain components, so nothing can land outside the skill
// folder. Two entries that land on one path are refused: the later would
// silently replace the earlier, and a preview could show the one that is not
// installed. Entry counts and decompressed bytes are capped against ZIP bombs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "skills/skill_records.h"

namespace tarnwick {

struct ArchiveLimits {
  uint64_t max_entries = 20000;
  uint64_t max_bytes = uint64_t{1} << 30;  // decompressed, all entries together
};

// An archive file opened once, before any pass over it: every reader reads
// this one descriptor at an offset of its own, so what is read is the file
// that was opened, whatever its name comes to mean meanwhile. Holds the open's
// failure instead when there is no file; it is reported where the file is
// opened, in the commands' order of checks.
class ArchiveFile {
 public:
  // Through open_regular_file: a FIFO or a device is refused, never waited on.
  static ArchiveFile open(const std::filesystem::path& p);
  // Takes the descriptor over; `p` is the name the messages show.
  ArchiveFile(std::filesystem::path p, Result<int> fd);
  ~ArchiveFile();
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }  // -1 when it could not be opened
  const std::string& open_error() const { return open_error_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::string open_error_;
};

// Where an archive comes from: an opened file, or bytes; either is kept alive
// by the caller.
struct ArchiveInput {
  const ArchiveFile* file = nullptr;
  std::string_view bytes;  // used without `file`
  static ArchiveInput from_file(const ArchiveFile& f) { return {&f, {}}; }
  static ArchiveInput from_bytes(std::string_view b) { return {nullptr, b}; }
};

enum class ArchiveFailure {
  bad_slug,       // the slug is not a single plain folder name; cause = the refusal
  skills_dir,     // the skills folder cannot be created; path = skills folder
  exists,         // the skill folder exists and IfExists::refuse; path = skill folder
  open_file,      // the archive file cannot be opened
  not_archive,    // not a readable ZIP archive
  skill_dir,      // the (staging) skill folder cannot be created; path = skill folder
  read_entry,     // an entry cannot be opened: encrypted, damaged, unsupported
  create_dir,     // a folder entry; path = its output path
  create_parent,  // a file entry's parent folder; path = the parent
  create_file,    // a file entry; path = its output path
  write,          // copying an entry's bytes: damaged stream, CRC mismatch, disk
  too_large,      // ArchiveLimits exceeded
  no_manifest,    // require_manifest and no "SKILL.md" at the top
  replace_old,    // the previous skill folder cannot be moved away or removed
  finish,         // the staged folder cannot be moved into place
  duplicate,      // two entries land on one output path; path = that path, "/"-joined
};

struct ArchiveError {
  ArchiveFailure kind;
  std::string path;   // see ArchiveFailure; may be empty
  std::string cause;  // the system's or the archive reader's own text
};

// How entry names become paths.
enum class EntryNaming {
  strip_common_prefix,  // the top folder of archive_common_prefix is removed
  keep_structure,       // names as stored
};

enum class IfExists { refuse, replace };

// One entry as the unpacking sees it, before it is written or passed over.
struct UnpackEntry {
  size_t index = 0;
  std::string raw_name;  // stored name (UTF-8, or CP437 decoded)
  std::string out_name;  // after the prefix was removed
  std::string out_path;  // final path inside the skill folder
};

struct SkillUnpackOptions {
  EntryNaming naming = EntryNaming::strip_common_prefix;
  IfExists if_exists = IfExists::refuse;
  bool require_manifest = false;  // "SKILL.md" at the top of the result
  bool mark_saved_only = false;   // write ".saved_only" ("1")
  ArchiveLimits limits;
  // Called once the archive was opened and its prefix is known (empty with
  // keep_structure), before the skill folder is created.
  std::function<void(const std::string& prefix)> on_prefix;
  std::function<void(const UnpackEntry&)> on_entry;
  // Called with every failure after the archive was opened, before it is
  // answered (the trace lines of the local install).
  std::function<void(const ArchiveError&)> on_failure;
};

// Creates the skills folder when missing, refuses or replaces an existing
// skill folder per options, opens and unpacks the archive into staging, checks
// the manifest, writes the marker, and only then puts the folder in place
// (replacing the old one, if any, last). Answers the skill folder's path. The
// slug must have passed check_slug.
Result<std::filesystem::path> install_skill_archive(const std::filesystem::path& skills_dir,
                                                    std::string_view slug,
                                                    const ArchiveInput& input,
                                                    const SkillUnpackOptions& options,
                                                    ArchiveError* error = nullptr);

// The texts of the local archive commands for a failure.
std::string local_archive_error_text(const ArchiveError& e, std::string_view slug);

// The top folder shared by the archive's entries: the text before the first
// separator of the first file entry whose name neither lacks a separator nor
// starts with one; empty when there is none.
Result<std::string> archive_common_prefix(const ArchiveInput& input);

// Output name and path of an entry under the prefix rule (prefix may be
// empty). An empty result means the entry has no plain component.
std::string entry_output_name(std::string_view raw_name, std::string_view prefix);
std::vector<std::string> entry_components(std::string_view out_name);

// The prefix that this entry name decides for archive_common_prefix (empty:
// the archive has none), or nothing when the entry is passed over and the
// next one decides.
std::optional<std::string> prefix_decided_by(std::string_view raw_name);
// An entry name that ends in a separator ("/" or "\\") names a folder.
bool is_folder_name(std::string_view name);

// The output paths an archive's entries take, in entry order. A folder entry
// may repeat (it overwrites nothing); any other second entry on a path taken
// before is refused.
class EntryPaths {
 public:
  // False when the entry lands where an earlier one did.
  bool add(const std::vector<std::string>& components, bool folder);

 private:
  std::unordered_map<std::string, bool> taken_;  // "/"-joined path -> by a folder entry
};
std::string join_components(const std::vector<std::string>& components);
// The refusal of an archive with two entries on `path`, for preview and
// unpacking alike.
std::string duplicate_entry_text(std::string_view path);

// Lower-cased (full Unicode mapping), keeping only Alphabetic or Numeric
// characters, "-" and "_".
std::string slug_from_name(std::string_view name);

// Reads the archive's manifest and describes the skill; writes nothing. The
// archive file's name (without extension) stands in when the manifest has no
// name line.
Result<SkillInfo> preview_skill_archive(const ArchiveFile& zip, const ArchiveLimits& limits = {});

}  // namespace tarnwick
