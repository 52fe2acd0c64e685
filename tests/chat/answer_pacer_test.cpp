// The pacing of the answer-so-far events on a stepped clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/answer_pacer.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

TEST(AnswerPacer, SendsAtMostOncePerIntervalAndTheHeldAnswerLast) {
  // Each step: how far the clock moves, then what happens ('c' a piece, 't' a
  // tick, 'f' the end of the body); `sent` is the step's outcome.
  struct Step {
    std::chrono::milliseconds advance;
    char what;
    bool sent;
  };
  const std::vector<Step> steps = {
      {0ms, 'c', true},      // the first piece goes out at once
      {10ms, 'c', false},    // held
      {30ms, 'c', false},    // still inside the interval: held, newest wins
      {9ms, 't', false},     // 49 ms: not yet
      {1ms, 't', true},      // 50 ms: the held answer goes out without a piece
      {0ms, 't', false},     // nothing held, nothing sent
      {60ms, 'c', true},     // a piece after a quiet interval goes out at once
      {-5000ms, 'c', true},  // the wall clock set back: not held until it catches up
      {1ms, 'c', false},    {0ms, 'f', true},  // the end sends what is held
      {0ms, 'f', false},                       // and only once
  };
  FixedClock clock;
  clock.set(std::chrono::system_clock::time_point(100000s));
  int sends = 0;
  AnswerPacer pacer(clock, 50ms, [&] { ++sends; });
  for (size_t i = 0; i < steps.size(); ++i) {
    clock.advance(steps[i].advance);
    const int before = sends;
    switch (steps[i].what) {
      case 'c':
        pacer.changed();
        break;
      case 't':
        pacer.tick();
        break;
      default:
        pacer.flush();
        break;
    }
    EXPECT_EQ(sends - before, steps[i].sent ? 1 : 0) << "step " << i;
  }
}

}  // namespace
}  // namespace tarnwick
