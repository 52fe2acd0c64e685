#include "common/clock.h"

namespace tarnwick {

Clock::~Clock() = default;

namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};
}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::chrono::system_clock::time_point FixedClock::now() const {
  return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(t_.load()));
}

void FixedClock::set(std::chrono::system_clock::time_point t) {
  t_.store(t.time_since_epoch().count());
}

void FixedClock::advance(std::chrono::system_clock::duration d) { t_.fetch_add(d.count()); }

}  // namespace tarnwick
