#include "skills/skill_log.h"

#include "common/debug_log.h"
#include "common/time_format.h"
#include "db/skill_log.h"

namespace tarnwick {

namespace {

constexpr const char* kTraceFile = "tarnwick_skill_invoke_debug.log";
constexpr int64_t kWindowSecs = 5;

// The time is read when each line is written, as the line says when it was.
void trace(const Clock& clock, const std::string& text) {
  std::string line = "[";
  line.append(format_local(clock.now(), "%H:%M:%S%.3f")).append("] ").append(text);
  append_temp_log(kTraceFile, line);
}

}  // namespace

ojson skill_invoked_payload(int64_t id, const std::string& tool_id, const std::string& skill_slug,
                            const std::string& skill_name,
                            std::chrono::system_clock::time_point now) {
  json j = json::object();  // sorted members
  j["id"] = id;
  j["tool_id"] = tool_id;
  j["skill_slug"] = skill_slug;
  j["skill_name"] = skill_name;
  j["created_at"] = format_local(now, "%Y-%m-%dT%H:%M:%S");
  return ojson(j);
}

Result<int64_t> log_skill_invoke(Database& db, const SkillEventEmitter& emit,
                                 const std::string& tool_id, const std::string& skill_slug,
                                 const std::string& skill_name, const Clock& clock) {
  trace(clock, "log_skill_invoke called: tool_id=" + tool_id + " skill_slug=" + skill_slug +
                   " skill_name=" + skill_name);
  auto id = insert_skill_invoke(db, tool_id, skill_slug, skill_name, kWindowSecs);
  if (!id) return Err("DB insert failed: " + id.error());
  if (*id > 0) (void)dedup_skill_invoke_log_all(db);

  ojson payload = skill_invoked_payload(*id, tool_id, skill_slug, skill_name, clock.now());
  trace(clock, "about to emit skill-invoked, payload=" + dump_json(payload));
  Status sent = emit ? emit(kSkillInvokedEvent, payload) : Status(Err("no window to emit to"));
  trace(clock, std::string("emit result: ") + (sent ? "Ok(())" : "Err(" + sent.error() + ")"));
  return *id;
}

}  // namespace tarnwick
