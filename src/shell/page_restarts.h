#pragma once
// Whether a window's page is loaded again once its renderer has ended. A page
// that ends again soon after the reload would end at every reload (whatever
// it drew then it draws again), so the second end in a row stops the
// reloads. "In a row" is within kSettled of the reload before: a page that
// stayed up that long had settled, and its next end starts a new count.
#include <chrono>

namespace tarnwick::shell {

class PageRestarts {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kSettled{120};

  // The renderer ended at `now`: true to load the page again, false to stop
  // and say so. After a stop the count starts afresh, for a reload the user asks for.
  bool reload_after_end(Time now) {
    if (reloaded_ && now - reloaded_at_ < kSettled) {
      reloaded_ = false;
      return false;
    }
    reloaded_ = true;
    reloaded_at_ = now;
    return true;
  }

 private:
  // A flag beside the time rather than an optional: GCC at -O1 takes an
  // optional time point for one that may be read uninitialised.
  bool reloaded_ = false;
  Time reloaded_at_{};
};

}  // namespace tarnwick::shell
