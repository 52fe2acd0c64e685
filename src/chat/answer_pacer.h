#pragma once
// The chat_token event carries the whole answer so far, so an event costs the
// answer's length: in the program (the payload's copies, its way to the
// window) and in the page, which draws it again. Sent per piece, a long answer
// streamed in small pieces would cost the square of its length. The pacer
// lets an event out only once the last one has been paid for: after an event
// of n bytes the next waits n / bytes_per_second, and never less than the
// interval. A turn's events then carry at most bytes_per_second for every
// second the answer streams, and the answer itself twice (the last event
// paced and the one at the end), while an ordinary answer still reaches the
// page at the interval's pace. The answer held back is always the newest
// (each event replaces the last), and it goes out when its time comes even
// without a new piece, and when the body ends.
//
// Time is the clock's steady time, which a change of the wall clock leaves
// alone.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "common/clock.h"

namespace tarnwick {

struct AnswerPace {
  std::chrono::milliseconds interval;
  size_t bytes_per_second;
};

// About twenty events a second for an ordinary answer; an answer past 6.4 KiB
// is sent less often the longer it grows (a 1 MiB one every 8 s), so a turn's
// events carry at most 15 MiB and twice the answer in the 120 s a turn may run.
inline constexpr AnswerPace kAnswerPace{std::chrono::milliseconds(50), size_t{128} << 10};

class AnswerPacer {
 public:
  // `send` emits the answer as it stands when called.
  AnswerPacer(const Clock& clock, AnswerPace pace, std::function<void()> send);

  // The answer grew to `length` bytes: sent now when the last event has been
  // paid for (or there was none), else held.
  void changed(size_t length);
  // Time passed without a piece: a held answer goes out once its time is up.
  void tick();
  // The body ended: a held answer goes out now.
  void flush();

 private:
  void send_now(std::chrono::steady_clock::time_point now);
  bool due(std::chrono::steady_clock::time_point now) const;

  const Clock& clock_;
  AnswerPace pace_;
  std::function<void()> send_;
  size_t length_ = 0;  // of the answer as it stands
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
  std::chrono::nanoseconds wait_{0};  // after the last event
  bool held_ = false;
};

}  // namespace tarnwick
