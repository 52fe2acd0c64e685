#pragma once
// The skills operations that other command areas call with the window handle
// they were given: the chat offers the installed skills to the model and
// records the skill calls it finds in an answer.
#include <cstdint>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "common/result.h"
#include "skills/skill_records.h"

namespace tarnwick {

// The skills folder of the program's application-data folder.
Result<std::vector<InstalledSkill>> get_installed_skills(AppHandle& app);

// log_skill_invoke with `skill-invoked` sent to every window through `app`.
Result<int64_t> log_skill_invoke(AppHandle& app, Database& db, const std::string& tool_id,
                                 const std::string& skill_slug, const std::string& skill_name);

// log_skill_invokes, the same way.
Result<std::vector<int64_t>> log_skill_invokes(AppHandle& app, Database& db,
                                               const std::string& tool_id,
                                               const std::vector<std::string>& skills);

}  // namespace tarnwick
