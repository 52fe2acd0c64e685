// The gateway serves the user's own account only: a caller running as another
// account of the machine is refused before anything reaches the upstream.
#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <future>

#include "gateway/gateway_loops.h"
#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway/peer_account.h"
#include "gateway_fixture.h"
#include "gateway_test_util.h"
#include "support/eventually.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::parse_reply;
using test::RecordedRequest;
using test::StandInReply;

constexpr uid_t kNobody = 65534;

// A child that becomes `nobody`, then runs `act` and ends with its return
// code. Only system calls after the fork: the parent has threads.
template <class Act>
pid_t as_nobody(Act act) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
      ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
      ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0)
    ::_exit(99);
  ::_exit(act());
}

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "a client of another account needs root to setuid() to it"

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Both ways of asking: the kernel's diagnostics, and its socket table for a
// kernel built without them.
using LookUp = std::optional<uid_t> (*)(const sockaddr_in&, const sockaddr_in&);
const LookUp kLookUps[] = {loopback_peer_uid, loopback_peer_uid_from_table};

TEST(PeerAccount, NamesTheOwnerOfTheOtherEnd) {
  SKIP_UNLESS_ROOT();
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  auto accept_one = [&] {
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    return std::pair{fd, peer};
  };

  int own = test::connect_loopback(port);
  auto [own_fd, own_peer] = accept_one();
  for (LookUp look : kLookUps) EXPECT_EQ(look(own_peer, loopback(port)), ::geteuid());

  // The child holds its connection open until the parent has asked.
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  pid_t child = as_nobody([&] {
    int fd = test::connect_loopback(port);
    char c;
    ::read(hold[0], &c, 1);
    return fd >= 0 ? 0 : 1;
  });
  auto [other_fd, other_peer] = accept_one();
  for (LookUp look : kLookUps) EXPECT_EQ(look(other_peer, loopback(port)), kNobody);
  ::write(hold[1], "x", 1);
  EXPECT_EQ(wait_child(child), 0);

  // No such connection: the owner is unknown, not guessed.
  sockaddr_in nowhere = loopback(test::unused_loopback_port());
  for (LookUp look : kLookUps) EXPECT_EQ(look(nowhere, loopback(port)), std::nullopt);

  for (int fd : {own, own_fd, other_fd, lfd, hold[0], hold[1]}) ::close(fd);
}

// A listener on 127.0.0.1 with the two ends of each connection it accepts.
class LoopbackListener {
 public:
  LoopbackListener() : fd_(test::listen_loopback(port_)) {}
  ~LoopbackListener() {
    for (int fd : accepted_) ::close(fd);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // The peer's address of the next connection, once accepted.
  sockaddr_in accept_one() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    accepted_.push_back(::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
    return peer;
  }
  // Waits until the peer's close has reached the last accepted connection.
  void wait_for_close() {
    pollfd p{accepted_.back(), POLLIN | POLLRDHUP, 0};
    ::poll(&p, 1, 5000);
  }

 private:
  uint16_t port_ = 0;
  int fd_ = -1;
  std::vector<int> accepted_;
};

// A caller that has closed before it is looked up leaves an entry that names
// uid 0, root's, in both places: the owner is unknown, not root. One that
// only ended its sending side still holds its socket, and is known.
TEST(PeerAccount, ACallerThatClosedHasNoOwner) {
  LoopbackListener l;
  int half = test::connect_loopback(l.port());
  ::shutdown(half, SHUT_WR);
  sockaddr_in half_peer = l.accept_one();
  l.wait_for_close();
  int gone = test::connect_loopback(l.port());
  test::send_all(gone, "GET / HTTP/1.1\r\n\r\n");
  ::close(gone);
  sockaddr_in gone_peer = l.accept_one();
  l.wait_for_close();
  for (LookUp look : kLookUps) {
    EXPECT_EQ(look(half_peer, loopback(l.port())), ::geteuid());
    EXPECT_EQ(look(gone_peer, loopback(l.port())), std::nullopt);
  }
  ::close(half);
}

// An IPv6 socket of the user's reaches the IPv4 listener through the mapped
// address.
TEST(PeerAccount, FindsAnIpv6CallerOnTheMappedAddress) {
  LoopbackListener l;
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(l.port());
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in peer = l.accept_one();
  for (LookUp look : kLookUps) EXPECT_EQ(look(peer, loopback(l.port())), ::geteuid());
  ::close(fd);
}

using OtherAccount = test::GatewayOnStandIn;

TEST_F(OtherAccount, IsRefusedAndNothingReachesTheUpstream) {
  SKIP_UNLESS_ROOT();
  up_.set_handler([](const RecordedRequest&) { return StandInReply::text(200, "ok"); });
  start(up_.base_url() + "/v1");
  const uint16_t port = port_;
  const std::string request =
      "POST /chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n{}";

  // The child's answer comes back through a pipe, as it was on the wire.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t child = as_nobody([&] {
    int fd = test::connect_loopback(port);
    if (fd < 0 || !test::send_all(fd, request)) return 1;
    // A connection kept open after an answer must not keep the test waiting.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      ::write(out[1], buf, static_cast<size_t>(n));
    }
    return 0;
  });
  ::close(out[1]);
  EXPECT_EQ(wait_child(child), 0);
  std::string raw;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    raw.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  auto reply = parse_reply(raw);
  EXPECT_EQ(reply.status, 403) << raw;
  EXPECT_EQ(reply.body, "forbidden: connection from another account");
  EXPECT_EQ(reply.values("connection"), std::vector<std::string>{"close"});
  EXPECT_EQ(up_.request_count(), 0u);
  EXPECT_EQ(state_->counters().other_account.load(), 1u);

  // The user's own account, on the same gateway, is served as before.
  std::string own = request;
  own.replace(own.find("keep-alive"), 10, "close");
  reply = parse_reply(test::raw_exchange(port, own));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(up_.request_count(), 1u);
}

// Holds every gateway loop, the listener's too, until release(): the gateway
// accepts nothing meanwhile, as on a loaded machine or in a stopped process.
class HeldLoops {
 public:
  HeldLoops() {
    std::shared_future<void> go = release_.get_future().share();
    for (size_t i = 0; i < gateway_loop_count(); ++i)
      boost::asio::post(gateway_loop(i).io, [this, go] {
        ++held_;
        go.wait();
      });
    test::eventually([&] { return held_.load() == gateway_loop_count(); });
  }
  ~HeldLoops() { release(); }
  void release() {
    if (!released_.exchange(true)) release_.set_value();
  }

 private:
  std::promise<void> release_;
  std::atomic<bool> released_{false};
  std::atomic<size_t> held_{0};
};

// One request with Connection: close; the status, or 0 when the connection
// ended without an answer.
int status_of(uint16_t port, const std::string& path) {
  std::string raw = test::raw_exchange(
      port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nConnection: close\r\n\r\n");
  return parse_reply(raw).status;
}

// The request is in the kernel's buffer before the gateway looks at the
// connection, and the caller is gone by then: its entry names uid 0.
TEST_F(OtherAccount, ACallerThatClosedBeforeItWasLookedUpIsNotServed) {
  SKIP_UNLESS_ROOT();
  up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.target); });
  start(up_.base_url());
  const uint16_t port = port_;
  HeldLoops held;
  pid_t child = as_nobody([&] {
    int fd = test::connect_loopback(port);
    bool sent = fd >= 0 && test::send_all(fd, "GET /foreign HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                  std::to_string(port) + "\r\n\r\n");
    ::close(fd);
    return sent ? 0 : 1;
  });
  EXPECT_EQ(wait_child(child), 0);
  // Time for the caller's close to reach the kernel's side of the socket.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  held.release();
  EXPECT_EQ(status_of(port, "/own"), 200);
  EXPECT_FALSE(up_.wait_for_requests(2, std::chrono::milliseconds(500)));
  for (const auto& r : up_.requests()) EXPECT_NE(r.target, "/foreign");
}

// Another account churning connections that it holds open for a while: none
// of them keeps a slot of the cap, so every request of the user's succeeds.
TEST_F(OtherAccount, AFloodFromAnotherAccountLeavesTheUserServed) {
  SKIP_UNLESS_ROOT();
  up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.target); });
  state_->set_connection_limits({.head_timeout = std::chrono::seconds(30),
                                 .idle_timeout = std::chrono::seconds(30),
                                 .max_connections = 16});
  start(up_.base_url());
  const uint16_t port = port_;
  int ready[2], stop[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  pid_t flood = as_nobody([&] {
    ::close(stop[1]);  // so that the parent's close ends the flood
    ::fork();          // two churning processes
    const std::string request =
        "GET /foreign HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    for (int round = 0;; ++round) {
      int fds[150];
      for (int& fd : fds) {
        fd = test::connect_loopback(port);
        if (fd >= 0) test::send_all(fd, request);
      }
      if (round == 0) ::write(ready[1], "r", 1);
      pollfd p{stop[0], POLLIN, 0};
      bool stopped = ::poll(&p, 1, 200) > 0;
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
      if (stopped) return 0;
    }
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  int failed = 0;
  for (int i = 0; i < 40; ++i)
    if (status_of(port, "/own") != 200) ++failed;
  ::close(stop[1]);
  EXPECT_EQ(wait_child(flood), 0);
  EXPECT_EQ(failed, 0) << "of 40 requests of the user's during the flood";
  for (const auto& r : up_.requests()) EXPECT_EQ(r.target, "/own");
  for (int fd : {ready[0], ready[1], stop[0]}) ::close(fd);
}

int connect_mapped(uint16_t port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class OwnAccount : public test::GatewayOnStandIn {
 protected:
  void SetUp() override {
    up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.target); });
  }
  void TearDown() override {
    set_peer_diagnostics_enabled(true);
    set_peer_tables({"/proc/net/tcp", "/proc/net/tcp6"});
    GatewayOnStandIn::TearDown();
  }
  std::string get(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  }
  static test::ParsedReply ask(int fd, const std::string& request) {
    return test::ask_kept_alive(fd, request);
  }
};

// Through the kernel's diagnostics and through its tables alike.
TEST_F(OwnAccount, AnIpv6CallerOnTheMappedAddressIsServed) {
  start(up_.base_url());
  for (bool diagnostics : {true, false}) {
    SCOPED_TRACE(diagnostics ? "diagnostics" : "tables");
    set_peer_diagnostics_enabled(diagnostics);
    int fd = connect_mapped(port_);
    ASSERT_GE(fd, 0);
    auto reply = ask(fd, get("/mapped"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "/mapped");
    ::close(fd);
  }
}

// A read of the tables that takes long (here: one that waits for a writer to
// its first table) holds up the connection it is for and nothing else.
TEST_F(OwnAccount, TheTablesAreReadOffTheGatewaysLoops) {
  set_peer_diagnostics_enabled(false);
  start(up_.base_url());
  // One kept-alive connection on each loop: the loops take new connections
  // in turn.
  std::vector<int> kept;
  for (size_t i = 0; i < gateway_loop_count(); ++i) {
    kept.push_back(test::connect_loopback(port_));
    EXPECT_EQ(ask(kept.back(), get("/kept")).status, 200);
  }
  auto fifo = test::make_temp_dir("tables") / "slow";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_peer_tables({fifo.string(), "/proc/net/tcp", "/proc/net/tcp6"});
  int waiting = test::connect_loopback(port_);
  test::send_all(waiting, get("/waiting"));
  for (int fd : kept) EXPECT_EQ(ask(fd, get("/meanwhile")).body, "/meanwhile");
  pollfd p{waiting, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "answered before its owner was known";
  // The slow table comes to its end; the rest find the caller.
  int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ::close(writer);
  auto reply = ask(waiting, "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "/waiting");
  ::close(waiting);
  for (int fd : kept) ::close(fd);
}

}  // namespace
}  // namespace tarnwick
