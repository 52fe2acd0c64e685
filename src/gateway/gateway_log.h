#pragma once
// The gateway's request log: one compact JSON line per request that the upstream
// answered, appended to <app_data_dir>/logs/api_log.jsonl. It is only ever
// appended to, and every failure is silent: a record that cannot be written is
// lost and the request goes on.
#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.h"

namespace tarnwick {

void append_gateway_request_log(const std::string& app_data_dir, const std::string& tool_id,
                                const std::string& model, uint64_t request_length,
                                uint16_t response_status, uint64_t response_length,
                                uint64_t duration_ms, bool success,
                                const std::optional<std::string>& error,
                                const Clock& clock = system_clock());

}  // namespace tarnwick
