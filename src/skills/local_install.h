#pragma once
// The archive commands of the skills page: a ZIP from the user's disk becomes
// a skill folder, installed or saved only, and a saved one can be installed.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "skills/skill_archive.h"
#include "skills/skill_records.h"

namespace tarnwick {

// Each archive command reads the archive it is handed, opened once (see
// ArchiveFile); the forms that take a path open it with ArchiveFile::open.

// Unpacks into a new skill folder and keeps it only when "SKILL.md" lies at
// its top. Writes "install_debug.log" beside the skills folder and the trace
// "tarnwick_install_debug.log" in the temporary folder (each rewritten whole).
// Answers "技能 '{}' 安装成功".
Result<std::string> install_local_skill(const std::filesystem::path& skills_dir,
                                        const ArchiveFile& zip, std::string_view slug,
                                        const ArchiveLimits& limits = {});
Result<std::string> install_local_skill(const std::filesystem::path& skills_dir,
                                        const std::string& zip_path, std::string_view slug,
                                        const ArchiveLimits& limits = {});

// Unpacks into a new skill folder marked ".saved_only", manifest or not.
// Answers "技能 '{}' 已保存到本地 skills 目录".
Result<std::string> upload_skill_local(const std::filesystem::path& skills_dir,
                                       const ArchiveFile& zip, std::string_view slug,
                                       const ArchiveLimits& limits = {});
Result<std::string> upload_skill_local(const std::filesystem::path& skills_dir,
                                       const std::string& zip_path, std::string_view slug,
                                       const ArchiveLimits& limits = {});

// Removes the marker of a saved skill that has its manifest.
Result<std::string> install_saved_skill(const std::filesystem::path& skills_dir,
                                        std::string_view slug);

// upload_skill_local over an existing folder. The new archive is unpacked and
// checked first; the old folder goes only when the new one is ready.
Result<std::string> reinstall_skill_local(const std::filesystem::path& skills_dir,
                                          std::string_view slug, const ArchiveFile& zip,
                                          const ArchiveLimits& limits = {});
Result<std::string> reinstall_skill_local(const std::filesystem::path& skills_dir,
                                          std::string_view slug, const std::string& zip_path,
                                          const ArchiveLimits& limits = {});

// preview_skill_archive of the file.
Result<SkillInfo> preview_local_skill(const ArchiveFile& zip);
Result<SkillInfo> preview_local_skill(const std::string& zip_path);

}  // namespace tarnwick
