#include "skills/skill_log.h"

#include <algorithm>
#include <optional>

#include "common/debug_log.h"
#include "common/time_format.h"
#include "db/skill_log.h"

namespace tarnwick {

namespace {

constexpr const char* kTraceFile = "tarnwick_skill_invoke_debug.log";
constexpr int64_t kWindowSecs = 5;
// Calls stored under one hold of the store: the lock is held for about a
// millisecond per hundred, and other writers wait no longer than that.
constexpr size_t kCallsPerCommit = 256;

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

namespace {

void trace_called(const Clock& clock, const std::string& tool_id, const std::string& skill_slug,
                  const std::string& skill_name) {
  trace(clock, "log_skill_invoke called: tool_id=" + tool_id + " skill_slug=" + skill_slug +
                   " skill_name=" + skill_name);
}

void announce(const SkillEventEmitter& emit, const Clock& clock, int64_t id,
              const std::string& tool_id, const std::string& skill_slug,
              const std::string& skill_name) {
  ojson payload = skill_invoked_payload(id, tool_id, skill_slug, skill_name, clock.now());
  trace(clock, "about to emit skill-invoked, payload=" + dump_json(payload));
  Status sent = emit ? emit(kSkillInvokedEvent, payload) : Status(Err("no window to emit to"));
  trace(clock, std::string("emit result: ") + (sent ? "Ok(())" : "Err(" + sent.error() + ")"));
}

}  // namespace

Result<int64_t> log_skill_invoke(Database& db, const SkillEventEmitter& emit,
                                 const std::string& tool_id, const std::string& skill_slug,
                                 const std::string& skill_name, const Clock& clock) {
  trace_called(clock, tool_id, skill_slug, skill_name);
  auto id = insert_skill_invoke(db, tool_id, skill_slug, skill_name, kWindowSecs);
  if (!id) return Err("DB insert failed: " + id.error());
  // Every recorded call leaves one row per pair, so only this pair can hold
  // two: the clean-up reads its rows, not the whole log.
  if (*id > 0) (void)dedup_skill_invoke_pair(db, tool_id, skill_slug);
  announce(emit, clock, *id, tool_id, skill_slug, skill_name);
  return *id;
}

Result<std::vector<int64_t>> log_skill_invokes(Database& db, const SkillEventEmitter& emit,
                                               const std::string& tool_id,
                                               const std::vector<std::string>& skills,
                                               const Clock& clock) {
  std::vector<int64_t> ids;
  std::optional<std::string> failure;
  for (size_t at = 0; at < skills.size(); at += kCallsPerCommit) {
    const std::vector<std::string> share(
        skills.begin() + static_cast<std::ptrdiff_t>(at),
        skills.begin() +
            static_cast<std::ptrdiff_t>(std::min(skills.size(), at + kCallsPerCommit)));
    for (const auto& skill : share) trace_called(clock, tool_id, skill, skill);
    auto stored = insert_skill_invokes(db, tool_id, share, kWindowSecs);
    if (!stored) {
      if (!failure) failure = "DB insert failed: " + stored.error();
      continue;
    }
    for (size_t i = 0; i < share.size(); ++i)
      announce(emit, clock, (*stored)[i], tool_id, share[i], share[i]);
    ids.insert(ids.end(), stored->begin(), stored->end());
  }
  if (failure) return Err(*failure);
  return ids;
}

}  // namespace tarnwick
