#include "gateway/peer_account.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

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
std::atomic<bool> g_diagnostics{true};

std::mutex g_tables_mu;
std::vector<std::string> g_tables{"/proc/net/tcp", "/proc/net/tcp6"};

// More rows than a busy desktop has; past them the owner counts as unknown
// rather than keep a reader busy for seconds.
constexpr size_t kMaxTableRows = 65536;

// Where a process may still hold the caller's end of a connection. A socket
// its process closed leaves the table once it is in TIME_WAIT, CLOSE or a
// FIN_WAIT2 kept by the kernel alone, and those report no owner; a listener
// or a half-open entry is not the caller's socket at all.
bool owning_state(unsigned state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
      return true;
    default:
      return false;
  }
}

// An address as the kernel reports it: IPv4 in the first word, or an IPv6
// socket's address, which names an IPv4 end in its mapped form.
bool same_end(uint8_t family, const uint32_t addr[4], uint16_t port_be, const sockaddr_in& end) {
  if (port_be != end.sin_port) return false;
  if (family == AF_INET) return addr[0] == end.sin_addr.s_addr;
  return family == AF_INET6 && addr[0] == 0 && addr[1] == 0 && addr[2] == htonl(0xffff) &&
         addr[3] == end.sin_addr.s_addr;
}

struct Question {
  sockaddr_in peer;
  sockaddr_in local;
  std::optional<uid_t> answer;
  bool answered = false;
};

// One pass over one table, answering every question it finds a row for.
void read_table(const std::string& path, std::vector<Question*>& open) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return;
  const bool v6 = path.ends_with('6');
  char line[512];
  if (!std::fgets(line, sizeof line, f)) {  // the column names
    std::fclose(f);
    return;
  }
  size_t left = open.size();
  for (size_t rows = 0; left > 0 && rows < kMaxTableRows && std::fgets(line, sizeof line, f);
       ++rows) {
    uint32_t src[4] = {}, dst[4] = {};
    unsigned src_port = 0, dst_port = 0, state = 0;
    unsigned long uid = 0, inode = 0;
    int got = v6 ? std::sscanf(line,
                               " %*u: %8X%8X%8X%8X:%4X %8X%8X%8X%8X:%4X %2X %*X:%*X %*X:%*X %*X "
                               "%lu %*d %lu",
                               &src[0], &src[1], &src[2], &src[3], &src_port, &dst[0], &dst[1],
                               &dst[2], &dst[3], &dst_port, &state, &uid, &inode)
                 : std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu %*d %lu",
                               &src[0], &src_port, &dst[0], &dst_port, &state, &uid, &inode);
    if (got != (v6 ? 13 : 7)) continue;
    const uint8_t family = v6 ? AF_INET6 : AF_INET;
    for (Question* q : open) {
      if (q->answered || !same_end(family, src, htons(static_cast<uint16_t>(src_port)), q->peer) ||
          !same_end(family, dst, htons(static_cast<uint16_t>(dst_port)), q->local))
        continue;
      // An entry the caller's process left behind may share the ends with
      // a live one: only the live one answers.
      if (inode == 0 || !owning_state(state)) continue;
      q->answered = true;
      --left;
      q->answer = static_cast<uid_t>(uid);
    }
  }
  std::fclose(f);
}

void answer_from_tables(std::vector<Question*>& open) {
  std::vector<std::string> tables;
  {
    std::lock_guard lock(g_tables_mu);
    tables = g_tables;
  }
  for (const auto& t : tables) read_table(t, open);
}

// The reader of the tables for the gateway's loops: one thread, started on
// first use, which reads the tables once for all questions waiting then.
class TableReader {
 public:
  void ask(const sockaddr_in& peer, const sockaddr_in& local,
           std::function<void(std::optional<uid_t>)> done) {
    std::lock_guard lock(mu_);
    waiting_.push_back({Question{peer, local, std::nullopt, false}, std::move(done)});
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    cv_.notify_one();
  }

 private:
  struct Pending {
    Question q;
    std::function<void(std::optional<uid_t>)> done;
  };

  void run() {
    for (;;) {
      std::vector<Pending> batch;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !waiting_.empty(); });
        batch.swap(waiting_);
      }
      std::vector<Question*> open;
      for (auto& p : batch) open.push_back(&p.q);
      answer_from_tables(open);
      for (auto& p : batch) p.done(p.q.answer);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Pending> waiting_;
  bool started_ = false;
};

TableReader& table_reader() {
  // Never destroyed: its thread may still be reading when the process ends.
  static TableReader* r = new TableReader();
  return *r;
}

}  // namespace

PeerDiagnosis loopback_peer_from_diagnostics(const sockaddr_in& peer, const sockaddr_in& local) {
  using Answer = PeerDiagnosis::Answer;
  if (!g_diagnostics.load(std::memory_order_relaxed)) return {};
  int fd = t_diag.get();
  if (fd < 0) return {};

  // The caller's socket is asked for as IPv4 even when it is an IPv6 socket
  // on a mapped address: the kernel finds both by the IPv4 ends.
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
    return {};
  }

  // The kernel answers within the send; a reply to an earlier question that
  // was never read is skipped by its sequence number.
  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t_diag.reset();
      return {};
    }
    size_t left = static_cast<size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != ask.nlh.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        // No such socket is an answer; any other error says that this
        // kernel cannot be asked.
        int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        return err == ENOENT ? PeerDiagnosis{Answer::none, 0} : PeerDiagnosis{};
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return {};
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // A look-up that finds no connection may fall back to a listener on
      // the peer's port.
      if (!same_end(m->idiag_family, m->id.idiag_src, m->id.idiag_sport, peer) ||
          !same_end(m->idiag_family, m->id.idiag_dst, m->id.idiag_dport, local) ||
          m->idiag_inode == 0 || !owning_state(m->idiag_state))
        return {Answer::none, 0};
      return {Answer::owner, static_cast<uid_t>(m->idiag_uid)};
    }
  }
}

bool loopback_peer_holds_socket(int fd) {
  sockaddr_in peer{}, local{};
  socklen_t pl = sizeof peer, ll = sizeof local;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
      peer.sin_family != AF_INET)
    return false;
  return loopback_peer_from_diagnostics(peer, local).answer == PeerDiagnosis::Answer::owner;
}

std::optional<uid_t> loopback_peer_uid_from_table(const sockaddr_in& peer,
                                                  const sockaddr_in& local) {
  Question q{peer, local, std::nullopt, false};
  std::vector<Question*> open{&q};
  answer_from_tables(open);
  return q.answer;
}

std::optional<uid_t> loopback_peer_uid(const sockaddr_in& peer, const sockaddr_in& local) {
  PeerDiagnosis d = loopback_peer_from_diagnostics(peer, local);
  if (d.answer == PeerDiagnosis::Answer::owner) return d.uid;
  if (d.answer == PeerDiagnosis::Answer::none) return std::nullopt;
  return loopback_peer_uid_from_table(peer, local);
}

void loopback_peer_uid_from_table_async(const sockaddr_in& peer, const sockaddr_in& local,
                                        std::function<void(std::optional<uid_t>)> done) {
  table_reader().ask(peer, local, std::move(done));
}

void set_peer_diagnostics_enabled(bool enabled) {
  g_diagnostics.store(enabled, std::memory_order_relaxed);
}

void set_peer_tables(std::vector<std::string> paths) {
  std::lock_guard lock(g_tables_mu);
  g_tables = std::move(paths);
}

}  // namespace tarnwick
