#pragma once
// The gateway's own event loops: one single-threaded io_context per core, each
// on a thread of its own. A caller's connection lives on one loop for its whole
// life, and so does every upstream exchange made for it, so a request never
// waits for a thread wake-up between reading, forwarding and answering. The
// loops are process-wide and never destroyed, like the worker pools.
#include <cstddef>

#include <boost/asio/io_context.hpp>

namespace tarnwick {

struct GatewayLoop {
  boost::asio::io_context io{1};
  size_t index = 0;
};

// Starts the loops on first use: as many as the cores the process may run on, or
// TARNWICK_GATEWAY_LOOPS when that names a number from 1 to 256.
size_t gateway_loop_count();
GatewayLoop& gateway_loop(size_t index);
// The loops in turn, for spreading new connections.
GatewayLoop& next_gateway_loop();
// The loop whose thread is running the caller, or null on any other thread.
GatewayLoop* current_gateway_loop();

// Output made while a loop's handlers run is gathered and written once per
// turn of the loop: `flush` runs on the calling loop after the handlers that
// are ready now. Returns false off the gateway's loops, where the caller
// writes at once.
bool at_turn_end(void (*flush)());

}  // namespace tarnwick
