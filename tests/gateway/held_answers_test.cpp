// What a forwarded request holds while its upstream takes its time: a caller
// that leaves takes its slot and its upstream connection with it, one that
// stays may send its next request meanwhile, and the answers held at one time
// share one budget, past which an answer is refused with 503. On both roads:
// straight to a plain upstream, and through curl (here by a proxy from the
// environment).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway/upstream_client.h"
#include "gateway_test_util.h"
#include "raw_upstream.h"
#include "support/eventually.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::RawUpstream;

constexpr uint64_t MiB = 1 << 20;

// Blocks until the gateway closes the upstream connection `fd`.
void until_closed(int fd) {
  char b[4096];
  while (::recv(fd, b, sizeof b, 0) > 0) {
  }
}

enum class Road { direct, curl };

class HeldExchange : public ::testing::TestWithParam<Road> {
 protected:
  void start(const RawUpstream& up, size_t max_connections = 0) {
    std::string base = up.base_url();
    if (GetParam() == Road::curl) {
      ::setenv("http_proxy", base.c_str(), 1);
      base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
    }
    state_->set_connection_limits(
        {.head_timeout = 60s, .idle_timeout = 60s, .max_connections = max_connections});
    auto r = start_local_gateway(state_, base + "/v1", "sk-stored", 0);
    ASSERT_TRUE(r.ok()) << r.error();
    port_ = state_->server_handle()->bound_port();
  }
  std::string get(const std::string& path) {
    return "GET /v1" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  }
  void TearDown() override {
    stop_local_gateway(*state_);
    ::unsetenv("http_proxy");
  }
  GatewayCounters& counters() { return state_->counters(); }
  HeldAnswers& held() { return state_->client().held_answers(); }

  std::shared_ptr<GatewayState> state_ = new_gateway_state();
  uint16_t port_ = 0;
};

// An upstream that answers /drip with a head and one chunk and then nothing
// more, for as long as the gateway keeps the connection; /fresh at once.
struct Drip {
  std::atomic<int> asked{0};
  std::atomic<int> ended{0};
  RawUpstream::Serve serve() {
    return [this](int fd, const RawUpstream::Seen& r) {
      if (r.line.find("/fresh") != std::string::npos)
        return test::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh");
      test::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndrip\r\n");
      ++asked;
      until_closed(fd);
      ++ended;
      return false;
    };
  }
};

TEST_P(HeldExchange, CallersThatLeaveFreeTheirSlotAndTheirUpstreamConnection) {
  Drip drip;
  RawUpstream up(drip.serve());
  constexpr int cap = 4;
  start(up, cap);
  // Twice as many callers as the cap, one after another; every other one ends
  // its sending side before it closes.
  for (int i = 0; i < 2 * cap; ++i) {
    SCOPED_TRACE(i);
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    test::send_all(fd, get("/drip"));
    ASSERT_TRUE(test::eventually([&] { return drip.asked.load() == i + 1; }, 30s));
    if (i % 2) ::shutdown(fd, SHUT_WR);
    ::close(fd);
    ASSERT_TRUE(test::eventually([&] { return drip.ended.load() == i + 1; }, 30s))
        << "the upstream connection of a caller that left is still open";
  }
  EXPECT_EQ(counters().callers_gone.load(), 2u * cap);
  // A fresh caller is served: no slot is held by those that left.
  EXPECT_TRUE(test::eventually(
      [&] {
        int fd = test::connect_loopback(port_);
        auto reply = test::ask_kept_alive(fd, get("/fresh"));
        ::close(fd);
        return reply.status == 200 && reply.body == "fresh";
      },
      30s));
}

TEST_P(HeldExchange, WhatACallerSendsWhileItsExchangeRunsIsAnsweredAfterIt) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  RawUpstream up(RawUpstream::Serve([released](int fd, const RawUpstream::Seen& r) {
    bool first = r.line.find("/first") != std::string::npos;
    if (first) released.wait();
    std::string body = first ? "first" : "second";
    return test::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\n\r\n" + body);
  }));
  start(up);
  int fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  test::send_all(fd, get("/first"));
  ASSERT_TRUE(test::eventually([&] { return up.seen().size() == 1; }, 30s));
  // The next request, in two pieces, while the first one's answer is awaited.
  std::string second = get("/second");
  test::send_all(fd, second.substr(0, 9));
  test::send_all(fd, second.substr(9));
  go.set_value();
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\nsecond") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto first_end = got.find("\r\n\r\nfirst");
  ASSERT_NE(first_end, std::string::npos) << got;
  auto rest = test::parse_reply(got.substr(first_end + 9));
  EXPECT_EQ(rest.status, 200);
  EXPECT_EQ(rest.body, "second");
  EXPECT_EQ(counters().callers_gone.load(), 0u);
}

// Reads the request log once it has `at_least` lines.
std::vector<std::string> log_lines(const std::filesystem::path& dir, size_t at_least) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::vector<std::string> out;
    std::ifstream in(dir / "logs" / "api_log.jsonl");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    if (out.size() >= at_least || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(5ms);
  }
}

TEST_P(HeldExchange, AnswersPastTheirCommonBudgetGet503UntilHeldOnesAreGone) {
  // /part: 3 MiB in chunks, then nothing more until the gateway lets go;
  // /whole: 2 MiB by length; /chunked: 2 MiB in chunks.
  const std::string piece(MiB, 'p');
  const std::string chunk = "100000\r\n" + piece + "\r\n";
  RawUpstream up(RawUpstream::Serve([&](int fd, const RawUpstream::Seen& r) {
    bool part = r.line.find("/part") != std::string::npos;
    bool whole = r.line.find("/whole") != std::string::npos;
    std::string head =
        whole ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(2 * MiB) + "\r\n\r\n"
              : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (!test::send_all(fd, head)) return false;
    for (int i = 0; i < (part ? 3 : 2); ++i)
      if (!test::send_all(fd, whole ? piece : chunk)) return false;
    if (!part) return whole || test::send_all(fd, "0\r\n\r\n");
    until_closed(fd);
    return false;
  }));
  auto appdata = test::make_temp_dir("appdata");
  state_->set_app_data_dir(appdata.string());
  held().set_budget(4 * MiB);
  start(up);

  int holder = test::connect_loopback(port_);
  ASSERT_GE(holder, 0);
  test::send_all(holder, get("/part"));
  ASSERT_TRUE(test::eventually([&] { return held().held() >= 3 * MiB; }, 30s));

  // Neither fits beside the answer held: the one of announced length is
  // refused at its head, the other part of the way. Both in the gateway's own
  // words, on a connection that stays the caller's, and recorded under the
  // status the caller got.
  test::StderrCapture err;
  int fd = test::connect_loopback(port_);
  for (const char* path : {"/whole", "/chunked"}) {
    SCOPED_TRACE(path);
    auto refused = test::ask_kept_alive(fd, get(path));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body.substr(0, 200),
              "gateway error: Service unavailable: the answers the gateway holds would take more "
              "than 4 MiB; try again later");
    EXPECT_EQ(refused.values("content-type"), std::vector<std::string>{});
  }
  EXPECT_EQ(counters().held_refused.load(), 2u);
  EXPECT_EQ(counters().upstream_errors.load(), 0u);
  EXPECT_EQ(err.lines_starting("[gateway] answer refused: ", 2),
            std::vector<std::string>(
                2,
                "[gateway] answer refused: Service unavailable: the answers the gateway holds "
                "would take more than 4 MiB; try again later"));
  EXPECT_TRUE(err.lines_starting("[gateway] upstream error: ").empty());
  auto lines = log_lines(appdata, 2);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(ojson::parse(line)["response_status"], 503);

  // Once the caller of the held answer has gone, its share is free again.
  ::close(holder);
  ASSERT_TRUE(test::eventually([&] { return held().held() == 0; }, 30s));
  auto served = test::ask_kept_alive(fd, get("/whole"));
  ::close(fd);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.size(), 2 * MiB);
  EXPECT_TRUE(test::eventually([&] { return held().held() == 0; }, 30s))
      << "an answer given to its caller still holds " << held().held() << " bytes";
}

TEST_P(HeldExchange, WithTheBudgetSpentANewExchangeGets503WithoutReachingTheUpstream) {
  // /part: 100 KiB in a chunk, then nothing more until the gateway lets go.
  RawUpstream up(RawUpstream::Serve([](int fd, const RawUpstream::Seen&) {
    test::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n19000\r\n" +
                           std::string(100 * 1024, 'p') + "\r\n");
    until_closed(fd);
    return false;
  }));
  // Four steps of the budget: the held answer takes two and its request one;
  // the next request's head takes the last, which leaves none for its answer.
  constexpr uint64_t step = tarnwick::HeldAnswers::kStep;
  held().set_budget(4 * step);
  start(up);
  int holder = test::connect_loopback(port_);
  test::send_all(holder, get("/part"));
  ASSERT_TRUE(test::eventually([&] { return held().held() == 3 * step; }, 30s));

  int fd = test::connect_loopback(port_);
  auto refused = test::ask_kept_alive(fd, get("/part"));
  ::close(fd);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body,
            "gateway error: Service unavailable: the answers the gateway holds would take more "
            "than 262144 bytes; try again later");
  EXPECT_EQ(up.seen().size(), 1u);
  ::close(holder);
  EXPECT_TRUE(test::eventually([&] { return held().held() == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Roads, HeldExchange, ::testing::Values(Road::direct, Road::curl),
                         [](const auto& info) {
                           return info.param == Road::direct ? std::string("Direct")
                                                             : std::string("ThroughCurl");
                         });

}  // namespace
}  // namespace tarnwick
