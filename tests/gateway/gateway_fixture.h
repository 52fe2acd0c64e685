#pragma once
// The gateway as most suites meet it: its own state, a loopback stand-in as
// the upstream, and the port it listens on, stopped after every test.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "support/http_standin.h"

namespace tarnwick::test {

class GatewayOnStandIn : public ::testing::Test {
 protected:
  // Starts the gateway on a free port, forwarding to `base` (the stand-in's
  // base URL, a path under it, or another upstream altogether). After
  // stop_local_gateway it may be started again.
  void start(const std::string& base, const std::string& key = "sk-stored") {
    auto r = start_local_gateway(state_, base, key, 0);
    ASSERT_TRUE(r.ok()) << r.error();
    port_ = state_->server_handle()->bound_port();
    host_ = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  }
  void TearDown() override { stop_local_gateway(*state_); }

  HttpStandIn up_;
  std::shared_ptr<GatewayState> state_ = new_gateway_state();
  uint16_t port_ = 0;
  std::string host_;  // the Host line the gateway accepts, with its line end
};

}  // namespace tarnwick::test
