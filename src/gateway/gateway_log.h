#pragma once
// The gateway's request log: one compact JSON line per request that the upstream
// answered, appended to <app_data_dir>/logs/api_log.jsonl. It is only ever
// appended to, and every failure is silent: a record that cannot be written is
// lost and the request goes on.
#include <cstdint>
#include <optional>
#include <string>

#include "gateway/gateway_clock.h"

namespace tarnwick {

// One line of the log, in the order of its fields on the line. The timestamp is
// not here: the writer takes it when the line is made. Every member has an
// initialiser, so a record may name only the fields it sets.
struct GatewayRequestLog {
  std::string tool_id{};
  std::string model{};
  uint64_t request_length = 0;
  uint16_t response_status = 0;
  uint64_t response_length = 0;
  uint64_t duration_ms = 0;
  bool success = false;
  std::optional<std::string> error{};
};

void append_gateway_request_log(const std::string& app_data_dir, const GatewayRequestLog& record,
                                const Clock& clock = gateway_clock());

}  // namespace tarnwick
