/*
 * Looks up how an unanswered request is reported, in one constant table indexed by the enum's
 * value, then counts it and writes its line. Compile-time checks on the table's order and length
 * let the look-up go without a search.
 */
#include "gateway/gateway_unanswered.h"

#include <cstddef>
#include <iterator>
#include <string>

#include "gateway/gateway_stderr.h"

namespace tarnwick {

namespace {

struct Row {
  Unanswered why;
  UnansweredTerms terms;
};

// Only a real failure upstream is an "upstream error": a refused answer came
// from an upstream that did its part.
constexpr Row kRows[] = {
    {Unanswered::upstream_error,
     {502, &GatewayCounters::upstream_errors, false, "[gateway] upstream error: "}},
    {Unanswered::answer_too_large,
     {502, &GatewayCounters::answers_too_large, true, "[gateway] answer refused: "}},
    {Unanswered::answers_full,
     {503, &GatewayCounters::held_refused, true, "[gateway] answer refused: "}},
    {Unanswered::request_unheld,
     {503, &GatewayCounters::requests_unheld, false, "[gateway] request refused: "}},
};

constexpr bool rows_in_order() {
  for (size_t i = 0; i < std::size(kRows); ++i)
    if (static_cast<size_t>(kRows[i].why) != i) return false;
  return true;
}
// The order check alone would pass a table lacking its last rows, so the length is compared too:
// request_unheld is 3, hence four rows. That enumerator must stay last.
static_assert(rows_in_order() &&
                  std::size(kRows) == size_t{1} + static_cast<size_t>(Unanswered::request_unheld),
              "a row per way, in the order of Unanswered");

}  // namespace

const UnansweredTerms& unanswered_terms(Unanswered why) {
  return kRows[static_cast<size_t>(why)].terms;
}

Unanswered unanswered_from(AnswerRefusal refusal) {
  switch (refusal) {
    case AnswerRefusal::too_large:
      return Unanswered::answer_too_large;
    case AnswerRefusal::budget:
      return Unanswered::answers_full;
    case AnswerRefusal::none:
      break;
  }
  // With no refusal recorded, the exchange itself failed.
  return Unanswered::upstream_error;
}

void note_unanswered(GatewayState& state, Unanswered why, std::string_view reason) {
  const UnansweredTerms& t = unanswered_terms(why);
  // The row holds a pointer to member, applied here to this state's own counters: answers_full
  // raises held_refused.
  GatewayCounters::bump(state.counters().*t.counter);
  std::string line;
  line.reserve(t.line.size() + reason.size());
  line += t.line;
  line += reason;
  gateway_stderr_line(line);
}

}  // namespace tarnwick
