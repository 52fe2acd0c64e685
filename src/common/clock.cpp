/*
 * Implements a clock that passes real time through, one that holds both readings as atomic tick
 * counts until told to move, and one that adds a single atomic offset to real time. Readers take
 * const references, so the atomics are what let one thread step a clock while others read it.
 */
#include "common/clock.h"

namespace tarnwick {

Clock::~Clock() = default;

namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady() const override {
    return std::chrono::steady_clock::now();
  }
};
}  // namespace

const Clock& system_clock() {
  // Built on the first call, which the language makes safe even when several threads arrive
  // together.
  static const SystemClock clock;
  return clock;
}

std::chrono::system_clock::time_point FixedClock::now() const {
  return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(wall_.load()));
}

std::chrono::steady_clock::time_point FixedClock::steady() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(steady_.load()));
}

void FixedClock::set(std::chrono::system_clock::time_point t) {
  wall_.store(t.time_since_epoch().count());
}

void FixedClock::advance(std::chrono::nanoseconds d) {
  wall_.fetch_add(std::chrono::duration_cast<std::chrono::system_clock::duration>(d).count());
  steady_.fetch_add(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count());
}

std::chrono::system_clock::time_point SteppedClock::now() const {
  // The offset is shared with steady(), so one addition moves both readings by the same amount.
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(stepped_.load()));
}

std::chrono::steady_clock::time_point SteppedClock::steady() const {
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(stepped_.load());
}

void SteppedClock::advance(std::chrono::nanoseconds d) { stepped_.fetch_add(d.count()); }

}  // namespace tarnwick
