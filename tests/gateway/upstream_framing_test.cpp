// What goes up is framed one way only: a request the upstream would frame
// otherwise than the gateway (a CONNECT with a body) is refused, and an
// upstream connection whose last answer may not have ended where it seemed to
// is never used for another request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway_test_util.h"
#include "raw_upstream.h"
#include "support/eventually.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::parse_reply;
using test::raw_exchange;

using test::RawUpstream;

// Each answer names the request it answers.
std::string answer_naming(const std::string& line) {
  std::string body = "answer to " + line;
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class UpstreamFraming : public ::testing::Test {
 protected:
  void start(const std::string& base) {
    auto r = start_local_gateway(state_, base, "sk-stored", 0);
    ASSERT_TRUE(r.ok()) << r.error();
    port_ = state_->server_handle()->bound_port();
    host_ = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  }
  // One request on the caller's kept-alive connection, which keeps it on one
  // of the gateway's loops and so on one pool of upstream connections.
  std::string ask(const std::string& request) {
    if (fd_ < 0) fd_ = test::connect_loopback(port_);
    return test::ask_kept_alive(fd_, request).body;
  }
  std::string get(const std::string& path) {
    return ask("GET " + path + " HTTP/1.1\r\n" + host_ + "\r\n");
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    stop_local_gateway(*state_);
  }

  int fd_ = -1;
  std::shared_ptr<GatewayState> state_ = new_gateway_state();
  uint16_t port_ = 0;
  std::string host_;
};

TEST_F(UpstreamFraming, AConnectWithABodyIsRefusedAndOneWithoutEndsItsUpstreamConnection) {
  RawUpstream up(answer_naming);
  start(up.base_url() + "/v1");
  // A whole request hidden in the body: the upstream would take it for the
  // next request on the connection and keep its answer there for whoever
  // comes next.
  const std::string hidden = "GET /v1/hidden HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string framings[] = {
      "Content-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
      "Transfer-Encoding: chunked\r\n\r\n" +
          [&] {
            char size[16];
            std::snprintf(size, sizeof size, "%zx", hidden.size());
            return std::string(size) + "\r\n" + hidden + "\r\n0\r\n\r\n";
          }(),
  };
  for (const auto& framing : framings) {
    SCOPED_TRACE(framing);
    auto reply =
        parse_reply(raw_exchange(port_, "CONNECT foo.bar.com:443 HTTP/1.0\r\n" + host_ + framing));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "CONNECT takes no body");
    EXPECT_EQ(reply.values("connection"), std::vector<std::string>{"close"});
  }
  EXPECT_TRUE(up.seen().empty());
  EXPECT_EQ(get("/v1/next"), "answer to GET /v1/next HTTP/1.1");

  // Without a body it goes up, and its upstream connection is not used again.
  EXPECT_EQ(ask("CONNECT foo.bar.com:443 HTTP/1.1\r\n" + host_ + "\r\n"),
            "answer to CONNECT /v1/ HTTP/1.1");
  EXPECT_EQ(get("/v1/after"), "answer to GET /v1/after HTTP/1.1");
  auto seen = up.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].line, "GET /v1/next HTTP/1.1");
  EXPECT_EQ(seen[1].line, "CONNECT /v1/ HTTP/1.1");
  EXPECT_EQ(seen[1].conn, seen[0].conn) << "the pooled connection serves the CONNECT";
  EXPECT_NE(seen[2].conn, seen[1].conn) << "the CONNECT's connection went back to the pool";
}

// An answer followed by bytes its framing does not cover: the upstream and the
// gateway disagree on where it ended, so what follows it is nobody's answer.
TEST_F(UpstreamFraming, AnAnswerWithBytesPastItsEndLeavesItsConnectionOutOfThePool) {
  RawUpstream up([](const std::string& line) {
    std::string answer = answer_naming(line);
    if (line.find("/v1/extra") != std::string::npos)
      answer += "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";
    return answer;
  });
  start(up.base_url() + "/v1");
  EXPECT_EQ(get("/v1/extra"), "answer to GET /v1/extra HTTP/1.1");
  EXPECT_EQ(get("/v1/mine"), "answer to GET /v1/mine HTTP/1.1");
  // And a connection whose answers ended where they said is kept as before.
  EXPECT_EQ(get("/v1/again"), "answer to GET /v1/again HTTP/1.1");
  auto seen = up.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].conn, seen[0].conn);
  EXPECT_EQ(seen[2].conn, seen[1].conn);
}

// The roads an exchange can take: straight to a plain upstream, or through
// curl, here by way of a proxy from the environment (the raw upstream then
// serves as the proxy).
struct Roads {
  static constexpr bool kThroughCurl[] = {false, true};
  explicit Roads(bool through_curl, const RawUpstream& up) : through_curl_(through_curl) {
    if (through_curl_) ::setenv("http_proxy", up.base_url().c_str(), 1);
    base = through_curl_ ? "http://127.0.0.1:" + std::to_string(test::unused_loopback_port())
                         : up.base_url();
  }
  ~Roads() {
    if (through_curl_) ::unsetenv("http_proxy");
  }
  std::string base;

 private:
  bool through_curl_;
};

// An upstream that writes a second answer a moment after the first leaves it
// on the idle connection; read as the answer to the next request, it would go
// to the wrong caller, and each later caller would get the one before's.
TEST_F(UpstreamFraming, AnAnswerThatComesLateOnAnIdleConnectionIsNobodys) {
  for (bool through_curl : Roads::kThroughCurl) {
    SCOPED_TRACE(through_curl ? "through curl" : "direct");
    std::atomic<bool> late_sent{false};
    RawUpstream up(RawUpstream::Serve([&](int fd, const RawUpstream::Seen& r) {
      if (!test::send_all(fd, answer_naming(r.line))) return false;
      if (r.line.find("/v1/late") != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // On loopback the bytes are in the gateway's socket once this returns.
        test::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nhijacked");
        late_sent = true;
      }
      return true;
    }));
    Roads road(through_curl, up);
    start(road.base + "/v1");
    EXPECT_THAT(get("/v1/late"), ::testing::EndsWith("/v1/late HTTP/1.1"));
    ASSERT_TRUE(test::eventually([&] { return late_sent.load(); }));
    EXPECT_THAT(get("/v1/mine"), ::testing::EndsWith("/v1/mine HTTP/1.1"));
    EXPECT_THAT(get("/v1/next"), ::testing::EndsWith("/v1/next HTTP/1.1"));
    auto seen = up.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[1].conn, seen[0].conn);
    EXPECT_EQ(seen[2].conn, seen[1].conn) << "a clean connection is still used again";
    TearDown();
    fd_ = -1;
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What the upstream could frame otherwise than the gateway does not go up: a
// body's framing without the body (HEAD's body is not forwarded, nor a POST's
// once a 303 has made it a GET), nor a name that a server folding "_" into "-"
// would read as a framing header.
TEST_F(UpstreamFraming, NoFramingGoesUpThatTheBodyDoesNotMatch) {
  struct Case {
    const char* name;
    std::string request;  // up to the Host line
    std::string rest;     // after the Host line
    bool framed;          // whether the (last) request upstream has a body and its length
  };
  const Case cases[] = {
      {"HEAD with a length", "HEAD /v1/x", "Content-Length: 5\r\n\r\nhello", false},
      {"HEAD in chunks", "HEAD /v1/x", "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       false},
      {"POST with underscored names", "POST /v1/x",
       "Content-Length: 5\r\nTransfer_Encoding: chunked\r\nX_Custom: 1\r\n\r\nhello", true},
      {"POST sent on as a GET", "POST /v1/see-other", "Content-Length: 5\r\n\r\nhello", false},
  };
  for (bool through_curl : Roads::kThroughCurl) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (through_curl ? ", through curl" : ", direct"));
      RawUpstream up(RawUpstream::Serve([](int fd, const RawUpstream::Seen& r) {
        if (r.line.find("/v1/see-other") != std::string::npos)
          return test::send_all(
              fd, "HTTP/1.1 303 See Other\r\nLocation: /v1/after\r\nContent-Length: 0\r\n\r\n");
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
        if (!r.line.starts_with("HEAD ")) answer += "ok";
        return test::send_all(fd, answer);
      }));
      Roads road(through_curl, up);
      start(road.base + "/v1");
      const bool head = c.request.starts_with("HEAD");
      auto reply = parse_reply(
          raw_exchange(port_,
                       c.request + " HTTP/1.1\r\n" + host_ + "Connection: close\r\n" + c.rest,
                       std::chrono::seconds(5)),
          head);
      EXPECT_EQ(reply.status, 200);
      auto seen = up.seen();
      ASSERT_FALSE(seen.empty());
      std::string up_head = lower(seen.back().head);
      EXPECT_EQ(up_head.find('_'), std::string::npos) << seen.back().head;
      EXPECT_EQ(up_head.find("transfer-encoding"), std::string::npos) << seen.back().head;
      EXPECT_EQ(up_head.find("content-length") != std::string::npos, c.framed) << seen.back().head;
      TearDown();
    }
  }
}

}  // namespace
}  // namespace tarnwick
