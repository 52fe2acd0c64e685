#include "gateway/gateway_loops.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace tarnwick {

namespace {

thread_local GatewayLoop* t_current = nullptr;

size_t configured_count() {
  if (const char* v = std::getenv("TARNWICK_GATEWAY_LOOPS")) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 256) return static_cast<size_t>(n);
  }
  // The cores this process may run on, not all the machine has: more loops
  // than cores only take turns on them.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<size_t>(CPU_COUNT(&set));
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

struct Loops {
  std::vector<std::unique_ptr<GatewayLoop>> loops;
  std::atomic<size_t> next{0};

  Loops() {
    size_t n = configured_count();
    for (size_t i = 0; i < n; ++i) {
      auto loop = std::make_unique<GatewayLoop>();
      loop->index = i;
      GatewayLoop* l = loop.get();
      loops.push_back(std::move(loop));
      std::thread([l] {
        t_current = l;
        auto work = boost::asio::make_work_guard(l->io);
        for (;;) {
          // A handler must not end the loop: what throws is dropped with it.
          try {
            l->io.run();
            return;
          } catch (...) {
          }
        }
      }).detach();
    }
  }
};

Loops& loops() {
  // Never destroyed: the process may end while the loops still run.
  static Loops* l = new Loops();
  return *l;
}

}  // namespace

size_t gateway_loop_count() { return loops().loops.size(); }

GatewayLoop& gateway_loop(size_t index) {
  auto& l = loops();
  return *l.loops[index % l.loops.size()];
}

GatewayLoop& next_gateway_loop() {
  auto& l = loops();
  return *l.loops[l.next.fetch_add(1, std::memory_order_relaxed) % l.loops.size()];
}

GatewayLoop* current_gateway_loop() { return t_current; }

bool at_turn_end(void (*flush)()) {
  if (!t_current) return false;
  // Posted from the loop's own thread, the handler joins the loop's private
  // queue: no wake-up, and it runs after what the last look at the sockets
  // found ready.
  boost::asio::post(t_current->io, flush);
  return true;
}

}  // namespace tarnwick
