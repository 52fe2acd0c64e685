#pragma once
// Time goes through this interface so that ids, time windows and deadlines are
// testable. It answers two times: the wall clock's, which dates and ids show
// and which may jump when the clock is set, and the steady clock's, which only
// runs forward and is what intervals and deadlines are measured in.
#include <atomic>
#include <chrono>

namespace tarnwick {

class Clock {
 public:
  virtual ~Clock();
  // Wall time.
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Steady time.
  virtual std::chrono::steady_clock::time_point steady() const = 0;
};

// The real system clocks.
const Clock& system_clock();

// A clock that reads what a test set; safe to read from other threads. advance()
// moves both; set() moves the wall clock alone, as setting a computer's clock
// does.
class FixedClock : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point t = {})
      : wall_(t.time_since_epoch().count()) {}
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady() const override;
  void set(std::chrono::system_clock::time_point t);
  void advance(std::chrono::nanoseconds d);

 private:
  std::atomic<std::chrono::system_clock::rep> wall_;
  std::atomic<std::chrono::steady_clock::rep> steady_{0};
};

// The real system clocks plus the steps a test has taken, for code that also
// waits on real timers: time runs on by itself, and a step moves both clocks
// ahead at once.
class SteppedClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady() const override;
  void advance(std::chrono::nanoseconds d);

 private:
  std::atomic<std::chrono::nanoseconds::rep> stepped_{0};
};

}  // namespace tarnwick
