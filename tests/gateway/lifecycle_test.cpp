/*
 * Exercises starting and stopping the gateway on real loopback ports, both by an explicit start
 * and by the startup task. The outcome is read from the shared state (running flag, port,
 * upstream, server handle), from the log lines on stderr, and from whether a request to the port
 * gets a reply. Two things set up the ports: a probe that finds a free one and a holder that keeps
 * one occupied to force a bind failure. A test that gets a server listening ends by stopping it,
 * which frees the port again.
 */
#include <gtest/gtest.h>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway_test_util.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::HttpStandIn;
using test::parse_reply;
using test::raw_exchange;

// A port that was free a moment ago (bound to 0, then released).
uint16_t free_port() {
  auto probe = GatewayServer::bind(new_gateway_state(), 0, 0);
  EXPECT_TRUE(probe.ok());
  uint16_t p = probe.value()->bound_port();
  probe.value()->cancel();
  return p;
}

// Any reply that parses counts, whatever its status, so this tells whether something serves HTTP
// on the port and not whether the upstream was reached.
bool answers(uint16_t port) {
  std::string raw =
      raw_exchange(port, "GET /m HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: close\r\n\r\n");
  return parse_reply(raw).ok;
}

// Holds a port the way another program would.
struct PortHolder {
  // Kept for the holder's whole life, since the destructor needs it to cancel the server and give
  // up the port.
  std::shared_ptr<GatewayServer> server;
  uint16_t port = 0;
  PortHolder() {
    auto s = GatewayServer::bind(new_gateway_state(), 0, 0);
    server = s.value();
    port = server->bound_port();
  }
  ~PortHolder() { server->cancel(); }
};

TEST(GatewayLifecycle, StartStatusStop) {
  HttpStandIn up;
  auto state = new_gateway_state();
  // Capturing begins before the start so that its log lines are caught; the list checked below is
  // exact, in order and count.
  test::StderrCapture err;
  uint16_t port = free_port();
  auto r = start_local_gateway(state, up.base_url() + "/v1/", "sk-1", port);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "gateway started on 127.0.0.1:" + std::to_string(port));
  // The whole text is compared, so key order matters too. The base URL was given with "/v1/" and
  // is split into the origin and "/v1", without the trailing slash.
  EXPECT_EQ(dump_json(local_gateway_status(*state)),
            "{\"port\":" + std::to_string(port) + ",\"running\":true,\"upstream_origin\":\"" +
                up.base_url() + "\",\"upstream_path_prefix\":\"/v1\"}");
  EXPECT_TRUE(answers(port));

  std::string addr = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(err.lines_starting("[gateway] "),
            (std::vector<std::string>{
                "[gateway] upstream_origin=" + up.base_url() + ", path_prefix=/v1",
                "[gateway] listening on " + addr, "[gateway] started, proxying to upstream"}));

  // A second start is refused and changes nothing.
  auto again = start_local_gateway(state, "https://other.example/x", "sk-2", 1);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "already running");
  EXPECT_EQ(state->upstream_origin(), up.base_url());
  EXPECT_EQ(state->api_key(), "sk-1");
  EXPECT_EQ(state->port(), port);

  // Stopping twice checks that a stop on an idle gateway does no harm.
  stop_local_gateway(*state);
  stop_local_gateway(*state);
  EXPECT_FALSE(state->running());
  EXPECT_EQ(state->server_handle(), nullptr);
  EXPECT_FALSE(answers(port));
  // Settings survive the stop; the same port can be taken again at once.
  EXPECT_EQ(state->upstream_path_prefix(), "/v1");
  ASSERT_TRUE(start_local_gateway(state, up.base_url(), "sk-1", port).ok());
  EXPECT_TRUE(answers(port));
  stop_local_gateway(*state);
}

TEST(GatewayLifecycle, BindFailureIsReportedAndLeavesTheGatewayIdle) {
  PortHolder held;
  auto state = new_gateway_state();
  test::StderrCapture err;
  auto r = start_local_gateway(state, "https://up.example/api", "k", held.port);
  ASSERT_FALSE(r.ok());
  std::string addr = "127.0.0.1:" + std::to_string(held.port);
  // The exact text ties this test to Linux, where 98 is EADDRINUSE.
  EXPECT_EQ(r.error(), "bind error on " + addr + ": Address already in use (os error 98)");
  EXPECT_FALSE(state->running());
  // The port and upstream of the failed start stay stored; only the running flag and the handle
  // show that nothing is serving.
  EXPECT_EQ(state->port(), held.port);
  EXPECT_EQ(state->upstream_origin(), "https://up.example");
  EXPECT_EQ(state->server_handle(), nullptr);
  EXPECT_EQ(
      err.lines_starting("[gateway] "),
      (std::vector<std::string>{"[gateway] upstream_origin=https://up.example, path_prefix=/api",
                                "[gateway] listening on " + addr, "[gateway] " + r.error()}));
  // A failed bind does not block the next start.
  ASSERT_TRUE(start_local_gateway(state, "https://up.example/api", "k", 0).ok());
  EXPECT_TRUE(state->running());
  stop_local_gateway(*state);
}

TEST(GatewayLifecycle, StartupTaskServesUnlessAStopOrStartCameFirst) {
  HttpStandIn up;
  uint16_t port = free_port();

  // As the set-up leaves the state before it spawns the task.
  auto prepared = [&] {
    auto s = new_gateway_state();
    s->set_upstream(up.base_url(), "", "sk");
    s->set_port(port);
    // Running is already true while no server handle exists yet: that is how a pending startup
    // looks, and a stop in between clears the flag.
    s->set_running(true);
    return s;
  };

  auto plain = prepared();
  start_gateway_at_startup(plain);
  ASSERT_NE(plain->server_handle(), nullptr);
  EXPECT_TRUE(answers(port));
  stop_local_gateway(*plain);
  // The later cases use the same port, so it must be silent again for their checks to mean
  // anything.
  EXPECT_FALSE(answers(port));

  auto stopped_first = prepared();
  stop_local_gateway(*stopped_first);
  start_gateway_at_startup(stopped_first);
  EXPECT_EQ(stopped_first->server_handle(), nullptr);
  EXPECT_FALSE(answers(port));

  auto started_first = prepared();
  // Clears the running flag that prepared() set, so the explicit start is not refused as already
  // running.
  stop_local_gateway(*started_first);
  ASSERT_TRUE(start_local_gateway(started_first, up.base_url(), "sk", 0).ok());
  auto explicit_server = started_first->server_handle();
  start_gateway_at_startup(started_first);
  // The startup task must leave the explicit server in place: same handle, still answering on its
  // own port, and nothing on the prepared one.
  EXPECT_EQ(started_first->server_handle(), explicit_server);
  EXPECT_TRUE(answers(explicit_server->bound_port()));
  EXPECT_FALSE(answers(port));
  stop_local_gateway(*started_first);
}

TEST(GatewayLifecycle, StartupBindFailureClearsRunning) {
  PortHolder held;
  auto s = new_gateway_state();
  s->set_port(held.port);
  // Set by hand, as the set-up would, so the check below proves that the task itself cleared it
  // after the bind failed.
  s->set_running(true);
  start_gateway_at_startup(s);
  EXPECT_FALSE(s->running());
  EXPECT_EQ(s->server_handle(), nullptr);
}

}  // namespace
}  // namespace tarnwick
