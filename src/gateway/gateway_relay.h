#pragma once
// One caller request carried to the upstream and back on a gateway loop, with
// the request log record of every answer and the diagnostic line of every
// failure. What the request becomes on the way is gateway_forward.h's.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gateway/gateway_state.h"
#include "gateway/gateway_unanswered.h"
#include "gateway/upstream_client.h"

namespace tarnwick {

struct ForwardOutcome {
  // false: the exchange failed before a reply head, or the gateway refused the
  // answer; `why` is which (gateway_unanswered.h), and `error_text` the reason.
  bool answered = false;
  Unanswered why = Unanswered::upstream_error;
  UpstreamReply reply;
  std::string error_text;
};

struct ForwardInput {
  std::string method;
  std::string target_text;
  HeaderList headers;
  bool has_body = false;
  std::string body;
  std::chrono::steady_clock::time_point start;
};

// Starts the upstream part of one request on the calling gateway loop: builds
// the upstream request from one consistent upstream snapshot and sends it; when
// the exchange ends, notes what ended it without an answer (note_unanswered)
// or appends the request log record of an answer (also of one the gateway
// refused after its head, under the status the caller gets), then hands the
// outcome to `done` on the same loop. The returned exchange can be cancelled, and `done` then never
// runs.
std::shared_ptr<UpstreamExchange> forward_to_upstream(std::shared_ptr<GatewayState> state,
                                                      ForwardInput in,
                                                      std::function<void(ForwardOutcome)> done);

}  // namespace tarnwick
