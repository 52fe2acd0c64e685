#pragma once
// Whether a window's page is loaded again once its renderer has ended. A page
// that ends again soon after the reload would end at every reload (whatever
// it drew then it draws again), so the second end in a row stops the
// reloads. "In a row" is within kSettled of the reload before: a page that
// stayed up that long had settled, and its next end starts a new count.
#include <chrono>
#include <optional>

namespace tarnwick::shell {

class PageRestarts {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kSettled{120};

  // The renderer ended at `now`: true to load the page again, false to stop
  // and say so. After a stop the count starts afresh, for a reload the user asks for.
  bool reload_after_end(Time now) {
    if (reloaded_at_ && now - *reloaded_at_ < kSettled) {
      reloaded_at_.reset();
      return false;
    }
    reloaded_at_ = now;
    return true;
  }

 private:
  std::optional<Time> reloaded_at_;
};

}  // namespace tarnwick::shell
