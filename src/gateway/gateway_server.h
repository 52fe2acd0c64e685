#pragma once
// The loopback HTTP/1 server of the gateway and its lifecycle. The listener and
// the connections run on the gateway's loops (gateway_loops.h), and each
// upstream exchange runs on the loop of the connection it serves.
#include <cstdint>
#include <memory>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "gateway/gateway_state.h"

namespace tarnwick {

class GatewayServer : public std::enable_shared_from_this<GatewayServer> {
 public:
  // Binds 127.0.0.1:<port> (0 picks a free port). The error is the platform's
  // text, as in "Address already in use (os error 98)".
  static Result<std::shared_ptr<GatewayServer>> bind(std::shared_ptr<GatewayState> state,
                                                     uint16_t port, uint64_t generation);
  ~GatewayServer();

  void start();
  // Closes the listener and every open connection. Requests whose upstream
  // exchange is still running get no answer. Writes nothing.
  void cancel();

  uint16_t bound_port() const { return bound_port_; }
  uint64_t generation() const { return generation_; }

  struct Impl;

 private:
  GatewayServer() = default;
  std::shared_ptr<Impl> impl_;
  uint16_t bound_port_ = 0;
  uint64_t generation_ = 0;
};

// Starts a server for the state's port and writes the server's diagnostic lines.
// On a failed bind it clears `running` for `generation` and answers
// "bind error on 127.0.0.1:<port>: <text>".
Result<std::shared_ptr<GatewayServer>> start_gateway_server(std::shared_ptr<GatewayState> state,
                                                            uint64_t generation);

// The commands' operations.
Result<std::string> start_local_gateway(std::shared_ptr<GatewayState> state,
                                        const std::string& upstream_base_url,
                                        const std::string& api_key, uint16_t port);
void stop_local_gateway(GatewayState& state);
// {port, running, upstream_origin, upstream_path_prefix}; never the key.
ojson local_gateway_status(const GatewayState& state);

// The start-up task: starts a server on the state's port unless a stop or a
// start has come first since the set-up marked the gateway running. Run it on the
// asynchronous pool; it returns once the server is bound (or failed to bind).
void start_gateway_at_startup(std::shared_ptr<GatewayState> state);

}  // namespace tarnwick
