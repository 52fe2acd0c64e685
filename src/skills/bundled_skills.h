#pragma once
// The catalogue of skills the program presents as built in: "skills.json"
// beside the program, else in the application-data folder, else the fixed
// table. Descriptions only; it says nothing about the skills folder.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "skills/skill_records.h"

namespace tarnwick {

// The eleven fixed entries, source "bundled".
std::vector<LocalSkill> builtin_skills();

// A catalogue text as LocalSkill entries (source "bundled"), or
// "解析 skills.json 失败: {}".
Result<std::vector<LocalSkill>> parse_skills_file(std::string_view text);

// The first source that yields a list; a file that is missing, unreadable, not
// UTF-8 or not a valid catalogue passes the turn on. Never fails.
std::vector<LocalSkill> get_bundled_skills(
    const std::optional<std::filesystem::path>& program_dir,
    const std::optional<std::filesystem::path>& app_data_dir);

// The folder that holds the running program file (/proc/self/exe).
std::optional<std::filesystem::path> program_dir();

}  // namespace tarnwick
