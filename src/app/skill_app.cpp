#include "app/skill_app.h"

#include "skills/skill_log.h"
#include "skills/skills_folder.h"

namespace tarnwick {

Result<std::vector<InstalledSkill>> get_installed_skills(AppHandle& app) {
  auto dir = skills_dir(app.app_data_dir());
  if (!dir) return Err(dir.error());
  return get_installed_skills(*dir);
}

Result<int64_t> log_skill_invoke(AppHandle& app, Database& db, const std::string& tool_id,
                                 const std::string& skill_slug, const std::string& skill_name) {
  SkillEventEmitter emit = [&app](const std::string& event, const ojson& payload) -> Status {
    app.emit_event(event, payload);
    return {};
  };
  return log_skill_invoke(db, emit, tool_id, skill_slug, skill_name);
}

}  // namespace tarnwick
