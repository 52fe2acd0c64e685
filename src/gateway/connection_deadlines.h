#pragma once
// The deadlines of a gateway loop's connections, checked by one coarse sweep
// per loop rather than by a timer per connection: re-arming a timer on every
// request would cost the keep-alive road system calls (the reactor's timerfd),
// while the sweep costs one wake-up per interval and a look at each connection.
#include <chrono>
#include <memory>

namespace tarnwick {

class DeadlineWatched {
 public:
  virtual ~DeadlineWatched() = default;
  // Run by the sweep on the loop: ends the connection whose deadline passed.
  virtual void check_deadline(std::chrono::steady_clock::time_point now) = 0;
};

// Watches `c` from the calling gateway loop, at least every `interval`, until
// it is gone. Call it on the loop the connection belongs to.
void watch_deadline(std::weak_ptr<DeadlineWatched> c, std::chrono::milliseconds interval);

}  // namespace tarnwick
