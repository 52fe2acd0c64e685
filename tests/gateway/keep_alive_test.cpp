#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway_fixture.h"
#include "gateway_test_util.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::ParsedReply;
using test::RecordedRequest;
using test::StandInReply;

// Reads `n` replies from one connection, one after the other, then reports
// whether the gateway closed the connection after them.
struct ReplyRun {
  std::vector<ParsedReply> replies;
  bool closed = false;
};

ReplyRun read_replies(int fd, size_t n, std::chrono::milliseconds limit) {
  namespace http = boost::beast::http;
  ReplyRun run;
  std::string data;
  size_t used = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto wait_more = [&](std::chrono::milliseconds cap) {
    auto left = std::min(cap, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now()));
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) {
      run.closed = true;
      return false;
    }
    data.append(buf, static_cast<size_t>(got));
    return true;
  };
  while (run.replies.size() < n) {
    http::response_parser<http::string_body> p;
    p.body_limit(boost::none);
    boost::beast::error_code ec;
    size_t start = used;
    for (;;) {
      if (used < data.size()) {
        size_t k = p.put(boost::asio::buffer(data.data() + used, data.size() - used), ec);
        used += k;
        if (ec && ec != http::error::need_more) return run;
        if (p.is_done()) break;
        if (k > 0) continue;  // the head is in; the body may be too
      }
      if (!wait_more(limit)) {
        if (run.closed && p.is_header_done()) {
          p.put_eof(ec);
          if (!ec && p.is_done()) break;
        }
        return run;
      }
    }
    ParsedReply r;
    r.ok = true;
    r.status = static_cast<int>(p.get().result_int());
    r.head = data.substr(start, data.find("\r\n\r\n", start) - start + 2);
    for (const auto& f : p.get())
      r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = p.get().body();
    run.replies.push_back(std::move(r));
  }
  // A closed connection shows at once; an open one stays quiet.
  if (!run.closed && used == data.size()) wait_more(std::chrono::milliseconds(300));
  return run;
}

using KeepAliveTest = test::GatewayOnStandIn;

// After each of its own answers the gateway either keeps the connection and
// says nothing, or says Connection: close and closes it.
TEST_F(KeepAliveTest, OwnAnswersSayWhetherTheConnectionStays) {
  start(up_.base_url());
  up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.target); });
  const std::string p = std::to_string(port_);
  struct Case {
    std::string name;
    std::string first;
    int status;
    bool stays;
  };
  const Case cases[] = {
      {"browser origin, no body", "GET /a HTTP/1.1\r\n" + host_ + "Origin: null\r\n\r\n", 403,
       true},
      {"foreign host", "GET /a HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n", 403, true},
      {"missing host", "GET /a HTTP/1.1\r\n\r\n", 403, true},
      {"refused with a body still to come",
       "POST /a HTTP/1.1\r\n" + host_ +
           "Origin: https://page.example\r\nContent-Length: 5\r\n\r\nab",
       403, false},
      {"refused, caller asks to close",
       "GET /a HTTP/1.1\r\n" + host_ + "Origin: null\r\nConnection: close\r\n\r\n", 403, false},
      {"broken body",
       "POST /a HTTP/1.1\r\n" + host_ + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n", 400,
       false},
      {"HTTP/1.0 caller", "GET /a HTTP/1.0\r\n" + host_ + "Origin: null\r\n\r\n", 403, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    test::send_all(fd, c.first);
    ReplyRun first = read_replies(fd, 1, std::chrono::seconds(10));
    ASSERT_EQ(first.replies.size(), 1u);
    EXPECT_EQ(first.replies[0].status, c.status);
    auto connection = first.replies[0].values("connection");
    if (c.stays) {
      EXPECT_TRUE(connection.empty()) << first.replies[0].head;
      EXPECT_FALSE(first.closed);
      // The next request on the same connection is forwarded and answered.
      test::send_all(fd, "GET /next HTTP/1.1\r\n" + host_ + "\r\n");
      ReplyRun next = read_replies(fd, 1, std::chrono::seconds(10));
      ASSERT_EQ(next.replies.size(), 1u);
      EXPECT_EQ(next.replies[0].status, 200);
      EXPECT_EQ(next.replies[0].body, "/next");
    } else {
      EXPECT_EQ(connection, std::vector<std::string>{"close"}) << first.replies[0].head;
      EXPECT_TRUE(first.closed);
    }
    ::close(fd);
  }
}

TEST_F(KeepAliveTest, GatewayErrorKeepsTheConnection) {
  start("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
  int fd = test::connect_loopback(port_);
  test::send_all(fd, "GET /a HTTP/1.1\r\n" + host_ + "\r\n");
  ReplyRun first = read_replies(fd, 1, std::chrono::seconds(10));
  ASSERT_EQ(first.replies.size(), 1u);
  EXPECT_EQ(first.replies[0].status, 502);
  EXPECT_TRUE(first.replies[0].values("connection").empty());
  EXPECT_FALSE(first.closed);
  test::send_all(fd, "GET /b HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n");
  ReplyRun second = read_replies(fd, 1, std::chrono::seconds(10));
  ASSERT_EQ(second.replies.size(), 1u);
  EXPECT_EQ(second.replies[0].status, 502);
  EXPECT_EQ(second.replies[0].values("connection"), std::vector<std::string>{"close"});
  EXPECT_TRUE(second.closed);
  ::close(fd);
}

// The case a user meets: Node's default agent keeps connections alive, so a
// refused request and the next one share a socket.
TEST_F(KeepAliveTest, NodeKeepAliveAgentGetsAnAnswerAfterARefusal) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  start(up_.base_url());
  up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.target); });
  auto dir = test::make_temp_dir("node");
  auto script = dir / "client.js";
  std::ofstream(script) << R"(
const http = require('http');
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const port = Number(process.argv[2]);
function get(path, headers) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path, agent, headers }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve(`${res.statusCode} ${body} ${req.reusedSocket}`));
    });
    req.on('error', (e) => resolve(`error ${e.code}`));
  });
}
(async () => {
  const out = [];
  out.push(await get('/first', { Origin: 'https://page.example' }));
  out.push(await get('/second', {}));
  console.log(out.join('|'));
  agent.destroy();
})();
)";
  std::string cmd = "node " + script.string() + " " + std::to_string(port_);
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {0};
  std::string out = std::fgets(line, sizeof line, p) ? line : "";
  ::pclose(p);
  EXPECT_EQ(out, "403 forbidden: browser origin not allowed false|200 /second true\n");
}

// Many callers at once, each with requests pipelined on its own connection, to
// an upstream that answers slowly: every answer is the right one, in the order
// of its connection.
TEST_F(KeepAliveTest, TwoHundredConcurrentCallersKeepTheirOrder) {
  start(up_.base_url());
  up_.set_handler([](const RecordedRequest& r) {
    StandInReply s = StandInReply::text(200, r.target);
    s.stall_before_head = std::chrono::milliseconds(150);
    return s;
  });
  constexpr int kCallers = 200;
  constexpr int kEach = 3;
  std::vector<std::vector<std::string>> got(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      int fd = test::connect_loopback(port_);
      if (fd < 0) return;
      std::string all;
      for (int j = 0; j < kEach; ++j)
        all += "GET /c" + std::to_string(i) + "/r" + std::to_string(j) + " HTTP/1.1\r\n" + host_ +
               "\r\n";
      test::send_all(fd, all);
      for (auto& r : read_replies(fd, kEach, std::chrono::seconds(60)).replies)
        got[i].push_back(std::to_string(r.status) + " " + r.body);
      ::close(fd);
    });
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCallers; ++i) {
    std::vector<std::string> want;
    for (int j = 0; j < kEach; ++j)
      want.push_back("200 /c" + std::to_string(i) + "/r" + std::to_string(j));
    EXPECT_EQ(got[i], want) << "caller " << i;
  }
  EXPECT_EQ(up_.request_count(), static_cast<size_t>(kCallers * kEach));
}

// A peer's close that comes together with its last bytes is seen: the caller
// that shuts its sending side after its requests gets their answers and then
// the end of the connection, and an upstream whose reply ends with its close
// has that reply relayed.
TEST_F(KeepAliveTest, ClosesThatComeWithTheLastBytesAreSeen) {
  start(up_.base_url());
  up_.set_handler([](const RecordedRequest& r) {
    if (r.target != "/until-close") return StandInReply::text(200, r.target);
    StandInReply s;
    s.raw_response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it";
    return s;
  });
  {
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    test::send_all(fd, "GET /first HTTP/1.1\r\n" + host_ + "\r\n");
    ASSERT_EQ(read_replies(fd, 1, std::chrono::seconds(10)).replies.size(), 1u);
    // Held back (MSG_MORE) until the shutdown, the request leaves in one
    // segment with the FIN.
    std::string second = "GET /second HTTP/1.1\r\n" + host_ + "\r\n";
    ASSERT_EQ(::send(fd, second.data(), second.size(), MSG_MORE | MSG_NOSIGNAL),
              static_cast<ssize_t>(second.size()));
    ::shutdown(fd, SHUT_WR);
    ReplyRun run = read_replies(fd, 1, std::chrono::seconds(10));
    ::close(fd);
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0].body, "/second");
    EXPECT_TRUE(run.closed);
  }

  int fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  test::send_all(fd, "GET /until-close HTTP/1.1\r\n" + host_ + "\r\n");
  ReplyRun run = read_replies(fd, 1, std::chrono::seconds(10));
  ::close(fd);
  ASSERT_EQ(run.replies.size(), 1u);
  EXPECT_EQ(run.replies[0].body, "all of it");
}

}  // namespace
}  // namespace tarnwick
