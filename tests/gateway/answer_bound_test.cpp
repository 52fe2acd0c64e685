// The gateway holds no more of an upstream's answer than its bound: past it
// the caller gets a 502 and the upstream's connection is closed, whatever the
// framing that would carry the answer further; an answer whose head had come
// leaves its request log record, under the 502 the caller got. On both roads:
// straight to a plain upstream, and through curl (here by a proxy from the
// environment).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

using test::parse_reply;
using test::RawUpstream;

constexpr uint64_t kBound = 1 << 20;
// Where an upstream that was never stopped gives up by itself.
constexpr uint64_t kGiveUp = 64 << 20;
// What the kernel's buffers on both sides may still take after the gateway
// stopped reading.
constexpr uint64_t kBuffered = 16 << 20;

// One answer: its head, then `piece` again and again until `pieces` were
// written (0: until the gateway stops reading, or kGiveUp), then `tail`.
struct Shape {
  const char* name;
  std::string head;
  std::string piece;
  uint64_t pieces = 0;
  std::string tail = {};
  // curl stops such an answer itself, under the bound and in its own words:
  // at 300 KiB of heads, or at a trailer line far shorter than the bound.
  bool curl_stops_it = false;
  // The answer's final head comes before the bound is passed.
  bool head_comes = true;
};

// The request log's lines, once there are `at_least` of them (a loop writes
// its records when its turn ends, which may be just after the answer).
std::vector<std::string> log_lines(const std::filesystem::path& dir, size_t at_least) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<std::string> out;
    std::ifstream in(dir / "logs" / "api_log.jsonl");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    if (out.size() >= at_least || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What the upstream wrote of the answer, and whether a write failed because
// the gateway had closed the connection.
struct Fed {
  std::atomic<uint64_t> written{0};
  std::atomic<bool> refused{false};
  std::atomic<bool> ended{false};
};

RawUpstream::Serve feeding(const Shape& shape, Fed& fed) {
  return [&shape, &fed](int fd, const RawUpstream::Seen&) {
    // A small send buffer keeps what waits in it close to what was read.
    int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    bool ok = test::send_all(fd, shape.head);
    uint64_t written = shape.head.size();
    for (uint64_t i = 0; ok && (shape.pieces == 0 || i < shape.pieces) && written < kGiveUp; ++i) {
      ok = test::send_all(fd, shape.piece);
      if (ok) written += shape.piece.size();
    }
    if (ok) ok = test::send_all(fd, shape.tail);
    fed.written = written;
    fed.refused = !ok;
    fed.ended = true;
    return false;
  };
}

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

enum class Road { direct, curl };

class AnswerBound : public ::testing::TestWithParam<Road> {
 protected:
  void start(const RawUpstream& up) {
    std::string base = up.base_url();
    if (GetParam() == Road::curl) {
      ::setenv("http_proxy", base.c_str(), 1);
      base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
    }
    state_->client().set_max_reply_bytes(kBound);
    auto r = start_local_gateway(state_, base + "/v1", "sk-stored", 0);
    ASSERT_TRUE(r.ok()) << r.error();
    port_ = state_->server_handle()->bound_port();
  }
  test::ParsedReply get(const std::string& path, const std::string& method = "GET") {
    return parse_reply(
        test::raw_exchange(port_, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      std::to_string(port_) + "\r\nConnection: close\r\n\r\n"),
        method == "HEAD");
  }
  void TearDown() override {
    stop_local_gateway(*state_);
    ::unsetenv("http_proxy");
  }

  std::shared_ptr<GatewayState> state_ = new_gateway_state();
  uint16_t port_ = 0;
};

TEST_P(AnswerBound, AnAnswerPastTheBoundGets502AndItsConnectionClosed) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string bytes(64 * 1024, 'x');
  const Shape shapes[] = {
      {"a length past the bound", ok + "Content-Length: 1073741824\r\n\r\n", bytes},
      {"a body that ends with the connection", ok + "Connection: close\r\n\r\n", bytes},
      {"chunks without end", chunked, chunk(bytes)},
      {"interim heads without end", "", "HTTP/1.1 100 Continue\r\n\r\n", 0, "", true, false},
      {"a chunk extension without end", chunked + "1;", std::string(4096, 'e')},
      {"one trailer line without end", chunked + "0\r\nX-Trailer: ", std::string(4096, 't'), 0, "",
       true},
      {"trailer lines without end", chunked + "0\r\n", "X-Trailer: t\r\n"},
      // Whole, twice the bound on the wire and its body a third of it: the
      // framing is read as much as the body is.
      {"tiny chunks", chunked, chunk("x"), kBound / 3, "0\r\n\r\n"},
  };
  test::StderrCapture err;
  size_t refusals = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Fed fed;
    RawUpstream up(feeding(shape, fed));
    auto appdata = test::make_temp_dir("appdata");
    state_->set_app_data_dir(appdata.string());
    start(up);
    auto reply = get("/v1/answer");
    if (shape.curl_stops_it && GetParam() == Road::curl) {
      EXPECT_NE(reply.status, 200);
    } else {
      EXPECT_EQ(reply.status, 502);
      EXPECT_EQ(reply.body.substr(0, 200),
                "gateway error: Maximum file size exceeded: the upstream's answer is larger than "
                "1 MiB");
      // Named as the gateway's refusal, not as the upstream's error.
      auto lines = err.lines_starting("[gateway] answer refused: ", ++refusals);
      ASSERT_EQ(lines.size(), refusals);
      EXPECT_EQ(lines.back(),
                "[gateway] answer refused: Maximum file size exceeded: the upstream's answer is "
                "larger than 1 MiB");
      if (shape.head_comes) {
        auto lines = log_lines(appdata, 1);
        ASSERT_EQ(lines.size(), 1u);
        auto record = ojson::parse(lines[0]);
        EXPECT_EQ(record["response_status"], 502);
        EXPECT_EQ(record["success"], false);
        EXPECT_EQ(record["response_length"], 0);
      }
    }
    ASSERT_TRUE(test::eventually([&] { return fed.ended.load(); }, std::chrono::seconds(30)));
    EXPECT_LT(fed.written.load(), kBound + kBuffered);
    if (shape.pieces == 0) {
      EXPECT_TRUE(fed.refused.load()) << "the gateway kept the connection open";
    }
    stop_local_gateway(*state_);
  }
  // Each refusal is counted as one; only what curl stopped in its own words
  // is an upstream error.
  const GatewayCounters& c = state_->counters();
  EXPECT_GE(c.answers_too_large.load(), refusals);
  EXPECT_LE(c.answers_too_large.load() + c.upstream_errors.load(), std::size(shapes));
  EXPECT_EQ(err.lines_starting("[gateway] answer refused: ").size(), c.answers_too_large.load());
  EXPECT_EQ(err.lines_starting("[gateway] upstream error: ").size(), c.upstream_errors.load());
}

TEST_P(AnswerBound, AnswersWithinTheBoundPassWhole) {
  const std::string body(kBound - 4096, 'y');
  const Shape shapes[] = {
      {"by length",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body, 1},
      {"in chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunk(body.substr(0, 4096)), body.size() / 4096, "0\r\n\r\n"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Fed fed;
    RawUpstream up(feeding(shape, fed));
    start(up);
    auto reply = get("/v1/answer");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == body) << "got " << reply.body.size() << " bytes";
    stop_local_gateway(*state_);
  }
  // The length a HEAD's answer announces is that of a body that never comes.
  RawUpstream up(RawUpstream::Serve([](int fd, const RawUpstream::Seen&) {
    return test::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n");
  }));
  start(up);
  auto reply = get("/v1/answer", "HEAD");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.values("content-length"), std::vector<std::string>{"1073741824"});
}

INSTANTIATE_TEST_SUITE_P(Roads, AnswerBound, ::testing::Values(Road::direct, Road::curl),
                         [](const auto& info) {
                           return info.param == Road::direct ? std::string("Direct")
                                                             : std::string("ThroughCurl");
                         });

}  // namespace
}  // namespace tarnwick
