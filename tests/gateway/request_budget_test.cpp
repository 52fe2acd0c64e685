// What a caller's request holds of the gateway counts in the same budget as
// the answers it holds: a body of announced length takes its room before it
// is read, a head or a body in chunks as it comes, and a request the budget
// has no room for gets 503 in the gateway's own words without reaching the
// upstream. Its room goes back however its exchange ends.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway/upstream_client.h"
#include "gateway_fixture.h"
#include "gateway_test_util.h"
#include "support/eventually.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::parse_reply;
using test::RecordedRequest;
using test::StandInReply;

constexpr uint64_t MiB = 1 << 20;

std::string chunked_pieces(uint64_t total, uint64_t piece) {
  std::string out;
  char size[32];
  for (uint64_t sent = 0; sent < total; sent += piece) {
    std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(piece));
    out += size + std::string(piece, 'c') + "\r\n";
  }
  return out;
}

class RequestBudget : public test::GatewayOnStandIn {
 protected:
  void start_echoing_sizes() {
    up_.set_handler([](const RecordedRequest& r) {
      return StandInReply::text(200, std::to_string(r.body.size()));
    });
    start(up_.base_url() + "/v1");
  }
  std::string post_head(const std::string& framing) const {
    return "POST /v1/chat HTTP/1.1\r\n" + host_ + framing + "\r\n";
  }
  std::string post(uint64_t size) const {
    return post_head("Content-Length: " + std::to_string(size) + "\r\nConnection: close\r\n") +
           std::string(size, 'b');
  }
  HeldAnswers& held() { return state_->client().held_answers(); }
  GatewayCounters& counters() { return state_->counters(); }
};

TEST_F(RequestBudget, RequestsPastTheBudgetGet503BeforeReachingTheUpstream) {
  auto appdata = test::make_temp_dir("appdata");
  state_->set_app_data_dir(appdata.string());
  held().set_budget(4 * MiB);
  start_echoing_sizes();
  test::StderrCapture err;

  // A caller that announces 3 MiB holds its room while it sends a part.
  int holder = test::connect_loopback(port_);
  ASSERT_GE(holder, 0);
  test::send_all(holder, post_head("Content-Length: " + std::to_string(3 * MiB) + "\r\n") +
                             std::string(MiB, 'h'));
  ASSERT_TRUE(test::eventually([&] { return held().held() >= 3 * MiB; }, 30s));

  const std::string refusal =
      "gateway error: Service unavailable: the requests and answers the gateway holds would take "
      "more than 4 MiB; try again later";
  // By announced length: refused at its head, so the caller is not even asked
  // for its body.
  int fd = test::connect_loopback(port_);
  test::send_all(
      fd, post_head("Content-Length: " + std::to_string(2 * MiB) + "\r\nExpect: 100-continue\r\n"));
  std::string raw = test::read_until_close(fd, 10s);
  ::close(fd);
  auto reply = parse_reply(raw);
  EXPECT_EQ(reply.status, 503) << raw.substr(0, 200);
  EXPECT_EQ(reply.body, refusal);
  EXPECT_EQ(reply.values("connection"), std::vector<std::string>{"close"});
  EXPECT_EQ(raw.find("100 Continue"), std::string::npos);
  // In chunks, without a length: refused part of the way, once what was read
  // no longer fits.
  reply = parse_reply(test::raw_exchange(
      port_, post_head("Transfer-Encoding: chunked\r\n") + chunked_pieces(3 * MiB / 2, 64 * 1024),
      10s));
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, refusal);

  EXPECT_EQ(up_.request_count(), 0u);
  EXPECT_EQ(counters().requests_unheld.load(), 2u);
  auto lines = err.lines_starting("[gateway] request refused: ", 2);
  EXPECT_EQ(lines, std::vector<std::string>(2, "[gateway] request refused: " + refusal.substr(15)));
  EXPECT_TRUE(err.lines_starting("[gateway] upstream error: ").empty());
  EXPECT_FALSE(std::filesystem::exists(appdata / "logs" / "api_log.jsonl"));

  // The holder leaves before its body is whole: its room goes back, and a
  // body the budget has room for passes whole.
  ::close(holder);
  ASSERT_TRUE(test::eventually([&] { return held().held() == 0; }, 30s));
  reply = parse_reply(test::raw_exchange(port_, post(3 * MiB)));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(3 * MiB));
  EXPECT_TRUE(test::eventually([&] { return held().held() == 0; }, 30s))
      << "a request that was answered still holds " << held().held() << " bytes";
}

TEST_F(RequestBudget, ABodyInChunksCountsTheRoomItsStringTakes) {
  held().set_budget(64 * MiB);
  start_echoing_sizes();
  int fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  // Past 2 MiB the string that holds it has room for 4.
  uint64_t size = 2 * MiB + 64 * 1024;
  test::send_all(fd, post_head("Transfer-Encoding: chunked\r\nConnection: close\r\n") +
                         chunked_pieces(size, 64 * 1024));
  EXPECT_TRUE(test::eventually([&] { return held().held() >= 4 * MiB; }, 30s))
      << "the body holds " << held().held() << " bytes of the budget";
  test::send_all(fd, "0\r\n\r\n");
  auto reply = parse_reply(test::read_until_close(fd, 30s));
  ::close(fd);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(size));
  EXPECT_TRUE(test::eventually([&] { return held().held() == 0; }, 30s));
}

TEST_F(RequestBudget, AHeadOrAFramingTheBudgetHasNoRoomForGets503) {
  // Two steps: one for a short head, one for its answer.
  held().set_budget(2 * HeldAnswers::kStep);
  start_echoing_sizes();
  const std::string endless(200 * 1024, 'e');
  const std::pair<const char*, std::string> requests[] = {
      {"a long head", "GET /v1/models HTTP/1.1\r\n" + host_ + "X-Long: " + endless +
                          "\r\nConnection: close\r\n\r\n"},
      {"a chunk extension without end",
       post_head("Transfer-Encoding: chunked\r\n") + "1;" + endless},
  };
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    auto reply = parse_reply(test::raw_exchange(port_, request, 10s));
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body,
              "gateway error: Service unavailable: the requests and answers the gateway holds "
              "would take more than 131072 bytes; try again later");
    ASSERT_TRUE(test::eventually([&] { return held().held() == 0; }, 30s));
  }
  EXPECT_EQ(up_.request_count(), 0u);

  auto reply = parse_reply(test::raw_exchange(
      port_, "GET /v1/models HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n"));
  EXPECT_EQ(reply.status, 200);
}

TEST_F(RequestBudget, ItsRoomGoesBackHoweverTheExchangeEnds) {
  held().set_budget(64 * MiB);
  start(up_.base_url() + "/v1");
  struct Case {
    const char* name;
    StandInReply reply;
    int status;  // 0: the caller leaves once the upstream has the request
  };
  StandInReply stalled;
  stalled.stall_before_head = StandInReply::kNever;
  StandInReply no_reply;
  no_reply.close_without_reply = true;
  const Case cases[] = {
      {"an upstream that closes without a reply", no_reply, 502},
      {"a caller that leaves while the upstream takes its time", stalled, 0},
      {"an answer", StandInReply::text(200, "ok"), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    up_.set_handler([&c](const RecordedRequest&) { return c.reply; });
    size_t asked = up_.request_count();
    int fd = test::connect_loopback(port_);
    test::send_all(fd, post(2 * MiB));
    if (c.status == 0) {
      ASSERT_TRUE(up_.wait_for_requests(asked + 1, 30s));
      EXPECT_GE(held().held(), 2 * MiB);
    } else {
      EXPECT_EQ(parse_reply(test::read_until_close(fd, 30s)).status, c.status);
    }
    ::close(fd);
    EXPECT_TRUE(test::eventually([&] { return held().held() == 0; }, 30s))
        << held().held() << " bytes still held";
  }

  // A body past the bound on one body, in chunks, and many callers at once,
  // of whom some may find the budget full.
  state_->set_max_body_bytes(MiB);
  auto reply = parse_reply(test::raw_exchange(
      port_, post_head("Transfer-Encoding: chunked\r\n") + chunked_pieces(2 * MiB, 64 * 1024)));
  EXPECT_EQ(reply.status, 413);
  held().set_budget(4 * MiB);
  up_.set_handler([](const RecordedRequest& r) {
    return StandInReply::text(200, std::to_string(r.body.size()));
  });
  std::vector<std::future<int>> callers;
  for (int i = 0; i < 8; ++i)
    callers.push_back(std::async(std::launch::async, [&] {
      return parse_reply(test::raw_exchange(port_, post(MiB - 4096))).status;
    }));
  for (auto& f : callers) {
    int status = f.get();
    EXPECT_TRUE(status == 200 || status == 503) << status;
  }
  EXPECT_TRUE(test::eventually([&] { return held().held() == 0; }, 30s))
      << held().held() << " bytes still held";
}

}  // namespace
}  // namespace tarnwick
