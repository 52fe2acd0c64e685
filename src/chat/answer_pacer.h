#pragma once
// The chat_token event carries the whole answer so far, so one event per piece
// costs the square of the answer's length: a long answer streamed in small
// pieces would move gigabytes of event text. The pacer lets at most one such
// event out per interval (always the newest answer, since each replaces the
// last) and the held one when the body ends.
#include <chrono>
#include <functional>
#include <optional>

#include "common/clock.h"

namespace tarnwick {

inline constexpr std::chrono::milliseconds kAnswerEventInterval{50};

class AnswerPacer {
 public:
  // `send` emits the answer as it stands when called.
  AnswerPacer(const Clock& clock, std::chrono::milliseconds interval, std::function<void()> send);

  // The answer grew: sent now when the last send is an interval old (or there
  // was none), else held.
  void changed();
  // Time passed without a piece: a held answer goes out once its interval is up.
  void tick();
  // The body ended: a held answer goes out now.
  void flush();

 private:
  void send_now(std::chrono::system_clock::time_point now);
  bool due(std::chrono::system_clock::time_point now) const;

  const Clock& clock_;
  std::chrono::milliseconds interval_;
  std::function<void()> send_;
  std::optional<std::chrono::system_clock::time_point> last_sent_;
  bool held_ = false;
};

}  // namespace tarnwick
