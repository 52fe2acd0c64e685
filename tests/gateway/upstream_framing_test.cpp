// What goes up is framed one way only: a request the upstream would frame
// otherwise than the gateway (a CONNECT with a body) is refused, and an
// upstream connection whose last answer may not have ended where it seemed to
// is never used for another request.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway_test_util.h"

namespace tarnwick {
namespace {

using test::parse_reply;
using test::raw_exchange;

// An upstream that reads requests as a strict HTTP/1.1 server does: a body by
// Content-Length, and none for a CONNECT, whose following bytes belong to the
// tunnel (here they are simply read as the next request, which is what makes
// a body sent along dangerous). Each request is answered with the handler's
// raw bytes and recorded with the number of its connection.
class RawUpstream {
 public:
  struct Seen {
    int conn;
    std::string line;  // the request line
  };
  using Answer = std::function<std::string(const std::string& line)>;

  explicit RawUpstream(Answer answer) : answer_(std::move(answer)) {
    fd_ = test::listen_loopback(port_);
    acceptor_ = std::thread([this] {
      for (int n = 0;; ++n) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lock(mu_);
        conns_.push_back(c);
        serving_.emplace_back([this, c, n] { serve(c, n); });
      }
    });
  }
  ~RawUpstream() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : serving_) t.join();
    for (int c : conns_) ::close(c);
    ::close(fd_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve(int c, int n) {
    std::string in;
    char buf[4096];
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) return;
        in.append(buf, static_cast<size_t>(got));
      }
      std::string head = in.substr(0, end + 4);
      in.erase(0, end + 4);
      std::string line = head.substr(0, head.find("\r\n"));
      size_t body = 0;
      if (!line.starts_with("CONNECT ")) {
        if (size_t cl = head.find("Content-Length: "); cl != std::string::npos)
          body = std::stoul(head.substr(cl + 16));
      }
      while (in.size() < body) {
        ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) return;
        in.append(buf, static_cast<size_t>(got));
      }
      in.erase(0, body);
      {
        std::lock_guard lock(mu_);
        seen_.push_back({n, line});
      }
      test::send_all(c, answer_(line));
    }
  }

  Answer answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> serving_;
  std::vector<Seen> seen_;
};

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

}  // namespace
}  // namespace tarnwick
