#include "gateway/peer_account.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarnwick {

namespace {

// One per thread, opened on its first question and kept: the question is then
// two system calls, made once per accepted connection.
class DiagSocket {
 public:
  ~DiagSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() {
    if (fd_ < 0) fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    return fd_;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint32_t next_seq() { return ++seq_; }

 private:
  int fd_ = -1;
  uint32_t seq_ = 0;
};

thread_local DiagSocket t_diag;

bool same_end(const __be32 addr[4], __be16 port, const sockaddr_in& end) {
  return addr[0] == end.sin_addr.s_addr && port == end.sin_port;
}

std::optional<uid_t> uid_from_diagnostics(const sockaddr_in& peer, const sockaddr_in& local);

}  // namespace

// Slower than the diagnostics (one read of the whole table), but without it a
// kernel built without them would have every caller of the user's own
// account refused. Only live connections name their owner: TIME_WAIT rows
// say 0, which is root's.
std::optional<uid_t> loopback_peer_uid_from_table(const sockaddr_in& peer,
                                                  const sockaddr_in& local) {
  FILE* f = std::fopen("/proc/net/tcp", "re");
  if (!f) return std::nullopt;
  std::optional<uid_t> found;
  char line[512];
  if (!std::fgets(line, sizeof line, f)) {  // the column names
    std::fclose(f);
    return std::nullopt;
  }
  while (std::fgets(line, sizeof line, f)) {
    unsigned src_addr = 0, src_port = 0, dst_addr = 0, dst_port = 0, state = 0;
    unsigned long uid = 0;
    if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &src_addr, &src_port,
                    &dst_addr, &dst_port, &state, &uid) != 6)
      continue;
    if (src_addr != peer.sin_addr.s_addr || src_port != ntohs(peer.sin_port) ||
        dst_addr != local.sin_addr.s_addr || dst_port != ntohs(local.sin_port))
      continue;
    if (state != TCP_LISTEN && state != TCP_TIME_WAIT) found = static_cast<uid_t>(uid);
    break;
  }
  std::fclose(f);
  return found;
}

namespace {

std::optional<uid_t> uid_from_diagnostics(const sockaddr_in& peer, const sockaddr_in& local) {
  int fd = t_diag.get();
  if (fd < 0) return std::nullopt;

  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } ask{};
  ask.nlh.nlmsg_len = sizeof ask;
  ask.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // An exact look-up of one socket, not a dump of them all.
  ask.nlh.nlmsg_flags = NLM_F_REQUEST;
  ask.nlh.nlmsg_seq = t_diag.next_seq();
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.req.id.idiag_sport = peer.sin_port;
  ask.req.id.idiag_dst[0] = local.sin_addr.s_addr;
  ask.req.id.idiag_dport = local.sin_port;
  ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof ask)) {
    t_diag.reset();
    return std::nullopt;
  }

  // The kernel answers within the send; a reply to an earlier question that
  // was never read is skipped by its sequence number.
  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t_diag.reset();
      return std::nullopt;
    }
    size_t left = static_cast<size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != ask.nlh.nlmsg_seq) continue;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;  // an error (no such socket) or a reply we do not know
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // A look-up that finds no connection may fall back to a listener on the
      // peer's port, and a connection in TIME_WAIT reports no owner: neither
      // is the caller's socket.
      if (!same_end(m->id.idiag_src, m->id.idiag_sport, peer) ||
          !same_end(m->id.idiag_dst, m->id.idiag_dport, local) || m->idiag_state == TCP_LISTEN ||
          m->idiag_state == TCP_TIME_WAIT)
        return std::nullopt;
      return static_cast<uid_t>(m->idiag_uid);
    }
  }
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(const sockaddr_in& peer, const sockaddr_in& local) {
  if (auto uid = uid_from_diagnostics(peer, local)) return uid;
  return loopback_peer_uid_from_table(peer, local);
}

}  // namespace tarnwick
