#pragma once
// Recording one skill call: the store's five-second rule, the clean-up that
// keeps the newest row per tool and skill, the `skill-invoked` event (sent for
// every call, with id 0 when no row was stored) and three trace lines in
// "tarnwick_skill_invoke_debug.log". Called by the command and by the chat's
// skill-call threads.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

class Database;

// Hands an event to the windows; an error text when it could not. The command
// layer wraps AppHandle::emit_event in one.
using SkillEventEmitter = std::function<Status(const std::string& event, const ojson& payload)>;

inline constexpr const char* kSkillInvokedEvent = "skill-invoked";

// Answers the new row's id, or 0 when the pair was stored within the last five
// seconds; "DB insert failed: {}" when the store fails (then nothing is
// emitted). An emit failure shows only in the trace.
Result<int64_t> log_skill_invoke(Database& db, const SkillEventEmitter& emit,
                                 const std::string& tool_id, const std::string& skill_slug,
                                 const std::string& skill_name,
                                 const Clock& clock = system_clock());

// The calls of several skills of one tool (each skill its own slug and name),
// as log_skill_invoke records each, stored a few hundred at a time under one
// hold of the store and one commit: an answer may name thousands at once.
// Answers each call's row id or 0, in order; on a store error the calls of
// that share are lost, as a failing single call is, and the first error is
// the answer once the rest were tried.
Result<std::vector<int64_t>> log_skill_invokes(Database& db, const SkillEventEmitter& emit,
                                               const std::string& tool_id,
                                               const std::vector<std::string>& skills,
                                               const Clock& clock = system_clock());

// The event payload: {created_at (local "%Y-%m-%dT%H:%M:%S"), id, skill_name,
// skill_slug, tool_id}, members in that (alphabetical) order.
ojson skill_invoked_payload(int64_t id, const std::string& tool_id, const std::string& skill_slug,
                            const std::string& skill_name,
                            std::chrono::system_clock::time_point now);

}  // namespace tarnwick
