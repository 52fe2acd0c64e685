#pragma once
// One caller's connection to the gateway: its requests are read one after
// another, what must not reach the upstream is answered by the gateway itself,
// the rest is forwarded and the upstream's answer relayed. Everything of one
// connection runs on the loop its socket belongs to.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "gateway/gateway_state.h"

namespace tarnwick {

class GatewayConnection {
 public:
  virtual ~GatewayConnection() = default;
  // Begins reading requests; call once, on the socket's loop.
  virtual void start() = 0;
  // May be called from any thread. An exchange still running is dropped: its
  // answer has nowhere to go.
  virtual void close() = 0;
};

// What the server knows of a connection when it hands it over: one whose
// caller is of the user's own account (another account's is answered by the
// server itself).
struct ConnectionTerms {
  // The gateway's own port, which the Host header must name.
  uint16_t port = 0;
  GatewayConnectionLimits limits;
  // The server's count of open connections, which this one leaves when it ends.
  std::shared_ptr<std::atomic<size_t>> open_count;
};

// A connection for an accepted socket.
std::shared_ptr<GatewayConnection> make_gateway_connection(boost::asio::ip::tcp::socket socket,
                                                           std::shared_ptr<GatewayState> state,
                                                           ConnectionTerms terms);

}  // namespace tarnwick
