// What a caller may hold of the gateway: a head has a deadline, an idle
// kept-alive connection a timeout, and the connections a cap that leaves the
// rest of the program its descriptors.
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "gateway/gateway_clock.h"
#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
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

// Whether the gateway ends the connection within `limit`; what it sent before
// lands in `got`.
bool ended_within(int fd, std::chrono::milliseconds limit, std::string* got = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    if (got) got->append(buf, static_cast<size_t>(n));
  }
}

class LimitsTest : public test::GatewayOnStandIn {
 protected:
  // The deadlines run on the clock plus the steps a test takes.
  void SetUp() override { set_gateway_clock(&clock_); }
  void TearDown() override {
    GatewayOnStandIn::TearDown();
    set_gateway_clock(nullptr);
  }
  void step(std::chrono::nanoseconds d) { clock_.advance(d); }

  void start(GatewayConnectionLimits limits) {
    up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.target); });
    state_->set_connection_limits(limits);
    GatewayOnStandIn::start(up_.base_url());
  }
  const GatewayCounters& counters() { return state_->counters(); }

  SteppedClock clock_;

  std::string get(const std::string& path, bool close = false) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n";
  }

  // Sends one keep-alive request and reads its answer.
  static std::string ask(int fd, const std::string& request) {
    return test::ask_kept_alive(fd, request).body;
  }
};

TEST_F(LimitsTest, HeadsHaveADeadlineFromTheirStart) {
  start({.head_timeout = 400ms, .idle_timeout = 30s});
  // Nothing sent at all, and a head trickled in a byte at a time: both end
  // with the head's time, whatever each single read brings.
  int silent = test::connect_loopback(port_);
  int trickle = test::connect_loopback(port_);
  std::string head = get("/slow");
  auto t0 = std::chrono::steady_clock::now();
  bool trickle_ended = false;
  std::string answer;
  for (size_t i = 0; i + 1 < head.size() && !trickle_ended; ++i) {
    test::send_all(trickle, head.substr(i, 1));
    trickle_ended = ended_within(trickle, 40ms, &answer);
  }
  if (!trickle_ended) trickle_ended = ended_within(trickle, 5s, &answer);
  EXPECT_TRUE(trickle_ended);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(ended_within(silent, 5s));
  EXPECT_EQ(up_.request_count(), 0u);
  EXPECT_EQ(counters().head_timeouts.load(), 2u);
  ::close(silent);
  ::close(trickle);

  // A head that arrives in time is served.
  int fd = test::connect_loopback(port_);
  EXPECT_EQ(ask(fd, get("/quick")), "/quick");
  ::close(fd);
}

TEST_F(LimitsTest, IdleKeptAliveConnectionsEndButTheNextHeadGetsItsOwnTime) {
  start({.head_timeout = 4s, .idle_timeout = 1s});
  int fd = test::connect_loopback(port_);
  EXPECT_EQ(ask(fd, get("/one")), "/one");
  // Half a head before the idle time is up, the rest after it: the head's
  // own time runs from its first bytes.
  std::string next = get("/two");
  step(200ms);
  test::send_all(fd, next.substr(0, 10));
  step(1200ms);
  EXPECT_EQ(ask(fd, next.substr(10)), "/two");
  // Then nothing more: the connection ends once it has been idle too long.
  step(2s);
  EXPECT_TRUE(ended_within(fd, 5s));
  EXPECT_EQ(counters().idle_timeouts.load(), 1u);
  EXPECT_EQ(counters().head_timeouts.load(), 0u);
  ::close(fd);
  EXPECT_EQ(up_.request_count(), 2u);
}

TEST_F(LimitsTest, ConnectionsPastTheCapAreClosedAtOnce) {
  start({.head_timeout = 30s, .idle_timeout = 30s, .max_connections = 4});
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) held.push_back(test::connect_loopback(port_));
  EXPECT_EQ(ask(held[0], get("/held")), "/held");
  int extra = test::connect_loopback(port_);
  ASSERT_GE(extra, 0);
  test::send_all(extra, get("/extra"));
  std::string got;
  EXPECT_TRUE(ended_within(extra, 5s, &got));
  EXPECT_EQ(got, "");
  EXPECT_EQ(counters().over_cap.load(), 1u);
  ::close(extra);

  // Once one of them has gone, a new caller is served again.
  ::close(held.back());
  held.pop_back();
  EXPECT_TRUE(test::eventually([&] {
    int fd = test::connect_loopback(port_);
    bool served = ask(fd, get("/again", true)) == "/again";
    ::close(fd);
    return served;
  }));
  for (int fd : held) ::close(fd);
}

// SIZE_MAX when even the folder that lists them cannot be opened.
size_t open_descriptors() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (ec) return SIZE_MAX;
  size_t n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// A flood from another process: the gateway takes no more than its share of
// the descriptor limit, so this process can still open files, and it answers
// at once when the flood is over.
TEST_F(LimitsTest, AFloodLeavesTheProgramItsDescriptors) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 2048) GTEST_SKIP() << "the hard descriptor limit is below 2048";
  // The limit is set above what the process already holds, so the figures
  // hold whether this test runs alone or after others that left descriptors.
  const size_t before = open_descriptors();
  ASSERT_NE(before, SIZE_MAX);
  rlimit low = saved;
  low.rlim_cur = before + 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit lim;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &lim); }
  } restore{saved};
  start({.head_timeout = 30s, .idle_timeout = 30s});  // the cap from the limit

  int ready[2], done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int i = 0; i < 1000; ++i) test::connect_loopback(port_);
    ::write(ready[1], "r", 1);
    char c;
    ::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The accepts of the last connections may still be under way: all but
  // the cap's worth end up closed at once.
  const size_t cap = default_gateway_connection_cap();
  EXPECT_TRUE(test::eventually([&] { return counters().over_cap.load() + cap >= 1000; }));
  size_t during = open_descriptors();
  std::vector<int> files;
  auto dir = test::make_temp_dir("fds");
  for (int i = 0; i < 100; ++i)
    files.push_back(::open((dir / std::to_string(i)).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  size_t opened = std::count_if(files.begin(), files.end(), [](int fd) { return fd >= 0; });
  for (int fd : files)
    if (fd >= 0) ::close(fd);
  ::write(done[1], "d", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

  EXPECT_LE(during, before + 512 / 2) << "descriptors open during the flood";
  EXPECT_EQ(opened, 100u);
  // The flood's connections end as their caller does.
  EXPECT_TRUE(test::eventually(
      [&] {
        int fd = test::connect_loopback(port_);
        bool served = ask(fd, get("/after", true)) == "/after";
        ::close(fd);
        return served;
      },
      2s));
}

}  // namespace
}  // namespace tarnwick
