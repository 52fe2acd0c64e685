// The pacing of the answer-so-far events on a stepped clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/answer_pacer.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

TEST(AnswerPacer, AnEventWaitsUntilTheLastOneIsPaidForAndTheHeldAnswerGoesLast) {
  // Each step: how far both clocks move, how far the wall clock alone jumps,
  // then what happens ('c' the answer grew to `length`, 't' a tick, 'f' the
  // end of the body); `sent` is the step's outcome. The pace: 50 ms, and
  // 1000 bytes a second, so an event of n bytes holds the next for n ms.
  struct Step {
    std::chrono::milliseconds advance;
    std::chrono::milliseconds wall_jump;
    char what;
    size_t length;
    bool sent;
  };
  const std::vector<Step> steps = {
      {0ms, 0ms, 'c', 1, true},    // the first piece goes out at once
      {10ms, 0ms, 'c', 2, false},  // held
      {30ms, 0ms, 'c', 3, false},  // still inside the interval: held, newest wins
      {9ms, 0ms, 't', 0, false},   // 49 ms: not yet
      {1ms, 0ms, 't', 0, true},    // 50 ms: the held answer goes out without a piece
      {0ms, 0ms, 't', 0, false},   // nothing held, nothing sent
      {60ms, 0ms, 'c', 4, true},   // a piece after a quiet interval goes out at once
      // The wall clock set back, or forward, changes nothing.
      {50ms, -5000ms, 'c', 5, true},
      {1ms, 3600000ms, 'c', 6, false},
      {0ms, 0ms, 'f', 0, true},   // the end sends what is held
      {0ms, 0ms, 'f', 0, false},  // and only once
      // A longer answer waits for its length: 200 bytes, 200 ms.
      {60ms, 0ms, 'c', 200, true},
      {100ms, 0ms, 'c', 300, false},
      {99ms, 0ms, 't', 0, false},
      {1ms, 0ms, 't', 0, true},  // sent at 300 bytes: the next waits 300 ms
      {299ms, 0ms, 'c', 400, false},
      {1ms, 0ms, 'c', 500, true},
      {1ms, 0ms, 'c', 501, false},
      {0ms, 0ms, 'f', 0, true},
  };
  FixedClock clock;
  clock.set(std::chrono::system_clock::time_point(100000s));
  int sends = 0;
  AnswerPacer pacer(clock, {50ms, 1000}, [&] { ++sends; });
  for (size_t i = 0; i < steps.size(); ++i) {
    clock.advance(steps[i].advance);
    clock.set(clock.now() + steps[i].wall_jump);
    const int before = sends;
    switch (steps[i].what) {
      case 'c':
        pacer.changed(steps[i].length);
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
