/*
 * Keeps one timer and a list of weak pointers per loop thread. Each tick checks the live entries,
 * drops the expired ones and re-arms while any remain. Nothing is locked, so registration and
 * sweep must share the loop's thread.
 */
#include "gateway/connection_deadlines.h"

#include <algorithm>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "gateway/gateway_clock.h"
#include "gateway/gateway_loops.h"

namespace tarnwick {

namespace {

struct Sweep {
  explicit Sweep(boost::asio::io_context& io) : timer(io) {}

  void arm() {
    armed = true;
    timer.expires_after(interval);
    // Re-arming cancels the wait before; its handler must leave `armed` alone.
    timer.async_wait([this](const boost::system::error_code& ec) {
      if (ec == boost::asio::error::operation_aborted) return;
      armed = false;
      run();
    });
  }

  void run() {
    auto now = gateway_clock().steady();
    for (size_t i = 0; i < watched.size();) {
      auto c = watched[i].lock();
      if (!c) {
        // The last entry fills the gap and i stays put, so the moved entry is checked next; order
        // is not kept.
        watched[i] = std::move(watched.back());
        watched.pop_back();
        continue;
      }
      c->check_deadline(now);
      ++i;
    }
    if (watched.empty()) {
      interval = kLongest;
      return;
    }
    arm();
  }

  static constexpr std::chrono::milliseconds kLongest{1000};

  boost::asio::steady_timer timer;
  std::vector<std::weak_ptr<DeadlineWatched>> watched;
  std::chrono::milliseconds interval = kLongest;
  bool armed = false;
};

}  // namespace

void watch_deadline(std::weak_ptr<DeadlineWatched> c, std::chrono::milliseconds interval) {
  GatewayLoop* loop = current_gateway_loop();
  if (!loop) return;
  // One per loop thread, like the loop itself never destroyed.
  thread_local Sweep* sweep = nullptr;
  if (!sweep) sweep = new Sweep(loop->io);
  sweep->watched.push_back(std::move(c));
  auto wanted = std::clamp(interval, std::chrono::milliseconds(5), Sweep::kLongest);
  // At 1000 ms, a request for 200 re-arms at once; a later 500 leaves 200 running. The interval
  // only grows back when the list empties.
  if (wanted < sweep->interval || !sweep->armed) {
    sweep->interval = std::min(wanted, sweep->interval);
    sweep->arm();
  }
}

}  // namespace tarnwick
