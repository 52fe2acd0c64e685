/*
 * Adapts the skill functions for callers that hold an AppHandle, supplying its data folder or an
 * emitter for its events.
 */
#include "app/skill_app.h"

#include "skills/skill_log.h"
#include "skills/skills_folder.h"

namespace tarnwick {

Result<std::vector<InstalledSkill>> get_installed_skills(AppHandle& app) {
  auto dir = skills_dir(app.app_data_dir());
  if (!dir) return Err(dir.error());
  // Picks the overload that takes a folder, so this is no recursion.
  return get_installed_skills(*dir);
}

namespace {

// The emitter refers to the app without owning it and must not outlive it. It reports success
// whatever becomes of the event.
SkillEventEmitter emitter_of(AppHandle& app) {
  return [&app](const std::string& event, const ojson& payload) -> Status {
    app.emit_event(event, payload);
    return {};
  };
}

}  // namespace

Result<int64_t> log_skill_invoke(AppHandle& app, Database& db, const std::string& tool_id,
                                 const std::string& skill_slug, const std::string& skill_name) {
  return log_skill_invoke(db, emitter_of(app), tool_id, skill_slug, skill_name);
}

Result<std::vector<int64_t>> log_skill_invokes(AppHandle& app, Database& db,
                                               const std::string& tool_id,
                                               const std::vector<std::string>& skills) {
  return log_skill_invokes(db, emitter_of(app), tool_id, skills);
}

}  // namespace tarnwick
