#include "gateway/gateway_log.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "common/debug_log.h"
#include "common/json.h"
#include "common/time_format.h"

namespace tarnwick {

void append_gateway_request_log(const std::string& app_data_dir, const std::string& tool_id,
                                const std::string& model, uint64_t request_length,
                                uint16_t response_status, uint64_t response_length,
                                uint64_t duration_ms, bool success,
                                const std::optional<std::string>& error) {
  ojson record;
  record["timestamp"] = format_local(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%S%:z");
  record["tool_id"] = tool_id;
  record["model"] = model;
  record["request_length"] = request_length;
  record["response_status"] = response_status;
  record["response_length"] = response_length;
  record["duration_ms"] = duration_ms;
  record["success"] = success;
  record["error"] = error ? ojson(*error) : ojson(nullptr);

  // Forward slashes on purpose: the path is text, as the record's readers expect.
  std::string logs = app_data_dir + "/logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);  // a failure shows as a failed append
  append_log_line(logs + "/api_log.jsonl", dump_json(record));
}

}  // namespace tarnwick
