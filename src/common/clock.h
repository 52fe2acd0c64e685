#pragma once
// Time goes through this interface so that ids and time windows are testable.
#include <atomic>
#include <chrono>

namespace tarnwick {

class Clock {
 public:
  virtual ~Clock();
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The real system clock.
const Clock& system_clock();

// A clock that reads what a test set; safe to read from other threads.
class FixedClock : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point t = {})
      : t_(t.time_since_epoch().count()) {}
  std::chrono::system_clock::time_point now() const override;
  void set(std::chrono::system_clock::time_point t);
  void advance(std::chrono::system_clock::duration d);

 private:
  std::atomic<std::chrono::system_clock::rep> t_;
};

}  // namespace tarnwick
