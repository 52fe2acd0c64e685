#pragma once
// The skills folder (<app data>/skills): one folder per slug holding "SKILL.md",
// with ".saved_only" in a skill that was saved but not installed. Everything
// here reads the folder anew on each call; nothing is cached.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "skills/skill_records.h"

namespace tarnwick {

inline constexpr std::string_view kSkillManifest = "SKILL.md";
inline constexpr std::string_view kSavedOnlyMarker = ".saved_only";

// A manifest's name and description stand at its top; the listing reads no
// more of each manifest than this.
inline constexpr size_t kManifestSummaryBytes = 64 * 1024;
// What the page gets of a manifest at most, cut before a whole character and
// followed by kReadmeCutNotice; the page only reads its first lines.
inline constexpr size_t kSkillReadmeMaxBytes = 1u << 20;
inline constexpr std::string_view kReadmeCutNotice = "\n\n…（SKILL.md 超过 1 MiB，其余部分未显示）";

// <app_data_dir>/skills, computed, never created. An empty app-data folder is
// "Failed to get app data dir".
Result<std::filesystem::path> skills_dir(std::string_view app_data_dir);

// A slug from outside names one folder directly inside the skills folder: a
// single non-empty component without "/", "\", NUL or a drive prefix, and
// neither "." nor "..". Every operation that takes a slug calls this before it
// touches the disk.
Status check_slug(std::string_view slug);

// skills_dir/slug for a slug that passed check_slug.
std::filesystem::path skill_folder(const std::filesystem::path& skills_dir, std::string_view slug);

// Whether the file system can report the item's metadata (links followed).
bool path_exists(const std::filesystem::path& p);

// A saved-only folder has the marker or lacks the manifest.
bool skill_is_saved_only(const std::filesystem::path& folder);

// Name and description from a manifest text. Lines split at "\n", one "\r"
// before each end removed. The name line is the first line of at least two
// bytes that begins with "# "; the description is the first non-blank line
// after the first line, trimmed. A text that begins with a front-matter block
// takes each of the two from the block's key when it has one, and the rest
// from the text after the block by these lines.
struct ManifestSummary {
  std::string name;  // empty when there is no name line (see has_name)
  bool has_name = false;
  std::string description;
};
// Listing rule: every leading "#" of the name line goes, then white space.
ManifestSummary summarize_manifest(std::string_view text);
// Preview rule: every leading "# " pair goes, then white space.
ManifestSummary summarize_manifest_for_preview(std::string_view text);

// Every folder, sorted by the slugs' UTF-8 bytes; a missing skills folder is an
// empty list. Error: "读取失败: {}".
Result<std::vector<InstalledSkill>> get_installed_skills(const std::filesystem::path& skills_dir);

// Every folder in listing order, with its manifest's name and description
// (from its first kManifestSummaryBytes) and source "market". Error:
// "读取技能目录失败: {}".
Result<std::vector<LocalSkill>> get_tool_skills(const std::filesystem::path& skills_dir);

// The text of the skill's "SKILL.md", up to kSkillReadmeMaxBytes.
Result<std::string> get_skill_readme(const std::filesystem::path& skills_dir,
                                     std::string_view slug);

// Removes the skill folder, installed or saved. Answers "已卸载: {}".
Result<std::string> uninstall_skill(const std::filesystem::path& skills_dir, std::string_view slug);

// Writes the skill folder's content as a ZIP archive (no top folder) to
// save_path, every entry stamped with the clock's time in UTC. Answers
// "技能 '{}' 已导出到 {}".
Result<std::string> export_skill_zip(const std::filesystem::path& skills_dir, std::string_view slug,
                                     const std::filesystem::path& save_path,
                                     const Clock& clock = system_clock());

// Names of the folders in the skills folder, listing order; names that are not
// valid UTF-8 are passed over.
std::vector<std::string> skill_folder_names(const std::filesystem::path& skills_dir);

}  // namespace tarnwick
