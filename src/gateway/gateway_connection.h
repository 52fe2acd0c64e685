#pragma once
// One caller's connection to the gateway: its requests are read one after
// another, what must not reach the upstream is answered by the gateway itself,
// the rest is forwarded and the upstream's answer relayed. Everything of one
// connection runs on the loop its socket belongs to.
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

// A connection for an accepted socket. `port` is the gateway's own, which the
// Host header must name.
std::shared_ptr<GatewayConnection> make_gateway_connection(boost::asio::ip::tcp::socket socket,
                                                           std::shared_ptr<GatewayState> state,
                                                           uint16_t port);

}  // namespace tarnwick
