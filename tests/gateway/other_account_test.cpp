// The gateway serves the user's own account only: a caller running as another
// account of the machine is refused before anything reaches the upstream.
#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway/peer_account.h"
#include "gateway_fixture.h"
#include "gateway_test_util.h"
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
TEST(PeerAccount, NamesTheOwnerOfTheOtherEnd) {
  SKIP_UNLESS_ROOT();
  using LookUp = std::optional<uid_t> (*)(const sockaddr_in&, const sockaddr_in&);
  const LookUp look_ups[] = {loopback_peer_uid, loopback_peer_uid_from_table};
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
  for (LookUp look : look_ups) EXPECT_EQ(look(own_peer, loopback(port)), ::geteuid());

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
  for (LookUp look : look_ups) EXPECT_EQ(look(other_peer, loopback(port)), kNobody);
  ::write(hold[1], "x", 1);
  EXPECT_EQ(wait_child(child), 0);

  // No such connection: the owner is unknown, not guessed.
  sockaddr_in nowhere = loopback(test::unused_loopback_port());
  for (LookUp look : look_ups) EXPECT_EQ(look(nowhere, loopback(port)), std::nullopt);

  for (int fd : {own, own_fd, other_fd, lfd, hold[0], hold[1]}) ::close(fd);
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

  // The user's own account, on the same gateway, is served as before.
  std::string own = request;
  own.replace(own.find("keep-alive"), 10, "close");
  reply = parse_reply(test::raw_exchange(port, own));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(up_.request_count(), 1u);
}

}  // namespace
}  // namespace tarnwick
