#pragma once
// Whether a window's page is loaded again once its renderer has ended. A page
// that ends again soon after the reload would end at every reload (whatever
// it drew then it draws again), so the second end in a row stops the
// reloads and shows the stop page. "In a row" is within kSettled of the
// reload before: a page that stayed up that long had settled, and its next
// end starts a new count.
#include <chrono>

namespace tarnwick::shell {

class PageRestarts {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kSettled{120};

  enum class AfterEnd {
    reload,  // load the page again
    stop,    // show the stop page
    // The stop page's own renderer ended: show it again. Loading the page
    // from there would start the count afresh and bring back what ended it.
    stay_stopped,
  };

  AfterEnd after_end(Time now) {
    if (stopped_) return AfterEnd::stay_stopped;
    if (reloaded_ && now - reloaded_at_ < kSettled) {
      stopped_ = true;
      return AfterEnd::stop;
    }
    reloaded_ = true;
    reloaded_at_ = now;
    return AfterEnd::reload;
  }

  // The page was loaded again from the stop page at `now`, as the user asked:
  // that counts as a reload, so an end soon after it stops at once.
  void loaded_from_stop_page(Time now) {
    if (!stopped_) return;
    stopped_ = false;
    reloaded_ = true;
    reloaded_at_ = now;
  }

 private:
  // A flag beside the time rather than an optional: GCC at -O1 takes an
  // optional time point for one that may be read uninitialised.
  bool reloaded_ = false;
  bool stopped_ = false;
  Time reloaded_at_{};
};

}  // namespace tarnwick::shell
