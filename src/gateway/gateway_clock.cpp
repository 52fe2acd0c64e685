#include "gateway/gateway_clock.h"

#include <atomic>
#include <mutex>

namespace tarnwick {

namespace {

// Read on every kept-alive turn: the system's time costs one relaxed load more
// than the clock itself; only a test's clock is read under the lock, so that
// setting it back waits for reads in flight.
std::atomic<bool> g_own{false};
std::mutex g_mu;
const Clock* g_clock = nullptr;

class GatewayClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    if (!g_own.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
    std::lock_guard lock(g_mu);
    return g_clock ? g_clock->now() : std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady() const override {
    if (!g_own.load(std::memory_order_acquire)) return std::chrono::steady_clock::now();
    std::lock_guard lock(g_mu);
    return g_clock ? g_clock->steady() : std::chrono::steady_clock::now();
  }
};

}  // namespace

const Clock& gateway_clock() {
  static const GatewayClock clock;
  return clock;
}

void set_gateway_clock(const Clock* clock) {
  std::lock_guard lock(g_mu);
  g_clock = clock;
  g_own.store(clock != nullptr, std::memory_order_release);
}

}  // namespace tarnwick
