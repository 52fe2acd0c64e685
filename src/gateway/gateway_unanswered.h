#pragma once
// What a request becomes when the caller gets no answer of the upstream's:
// either the exchange failed before the upstream's head, or the gateway
// refused the answer or the request itself. Each way is a refusal or an error
// in one table, which gives the caller's status, the counter, whether the
// request log keeps a record and the line on standard error; nothing else
// decides them.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "gateway/gateway_state.h"
#include "gateway/upstream_client.h"

namespace tarnwick {

enum class Unanswered {
  // The exchange failed before the upstream's head came: 502.
  upstream_error,
  // The answer passed the bound on one answer: 502.
  answer_too_large,
  // All answers and requests held would pass their budget with this answer: 503.
  answers_full,
  // They would pass it with this request's head or body: 503, and nothing of
  // the request goes upstream.
  request_unheld,
};

struct UnansweredTerms {
  unsigned status;
  std::atomic<uint64_t> GatewayCounters::*counter;
  // Whether the request log keeps a record when the upstream's head had come
  // (under `status`, what the caller got): the upstream did answer.
  bool recorded;
  // The standard-error line, before the reason.
  std::string_view line;
};

const UnansweredTerms& unanswered_terms(Unanswered why);

// The way of an exchange that ended without an answer to relay.
Unanswered unanswered_from(AnswerRefusal refusal);

// Counts it and writes its line: `line` followed by the reason, which is also
// what the caller's body says after "gateway error: ".
void note_unanswered(GatewayState& state, Unanswered why, std::string_view reason);

}  // namespace tarnwick
