#include "gateway/gateway_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "common/fs.h"
#include "gateway/gateway_connection.h"
#include "gateway/gateway_loops.h"
#include "gateway/gateway_stderr.h"
#include "gateway/peer_account.h"

namespace tarnwick {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The listener lives on one loop; each accepted connection goes to the next
// loop in turn and stays there.
struct GatewayServer::Impl : std::enable_shared_from_this<GatewayServer::Impl> {
  Impl(std::shared_ptr<GatewayState> s, int fd, uint16_t p, uint64_t gen)
      : state(std::move(s)),
        loop(next_gateway_loop()),
        acceptor(loop.io),
        timer(loop.io),
        port(p),
        generation(gen),
        limits(state->connection_limits()),
        cap(limits.max_connections ? limits.max_connections : default_gateway_connection_cap()) {
    acceptor.assign(tcp::v4(), fd);
    local.sin_family = AF_INET;
    local.sin_port = htons(p);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }

  void wait_accept() {
    acceptor.async_wait(
        tcp::acceptor::wait_read,
        [self = shared_from_this()](boost::system::error_code ec) { self->on_ready(ec); });
  }

  void on_ready(boost::system::error_code ec) {
    if (cancelled.load()) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      fail(ec.message());
      return;
    }
    for (;;) {
      // accept4 rather than the acceptor's accept: the new descriptor must be
      // close-on-exec from its first moment.
      sockaddr_in peer{};
      socklen_t peer_len = sizeof peer;
      int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peer_len,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        // Past the cap a connection is ended at once rather than left in
        // the backlog, where it would hold the caller until it gave up.
        if (open_count->load(std::memory_order_relaxed) >= cap) {
          GatewayCounters::bump(state->counters().over_cap);
          ::close(fd);
          continue;
        }
        admit(fd, peer);
        continue;
      }
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) break;
      if (err == EINTR || err == ECONNABORTED || err == EPROTO || err == EPERM) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory for now: pause instead of spinning.
        timer.expires_after(std::chrono::milliseconds(50));
        timer.async_wait([self = shared_from_this()](boost::system::error_code tec) {
          if (!tec && !self->cancelled.load()) self->wait_accept();
        });
        return;
      }
      fail(os_error_text(err));
      return;
    }
    wait_accept();
  }

  // Asked once per connection, as it is accepted, so that another account's
  // caller never holds a slot: the cap and every slot in it are the user's.
  void admit(int fd, const sockaddr_in& peer) {
    PeerDiagnosis d = loopback_peer_from_diagnostics(peer, local);
    if (d.answer == PeerDiagnosis::Answer::unavailable) return admit_from_tables(fd, peer);
    if (d.answer == PeerDiagnosis::Answer::owner && d.uid == ::geteuid()) {
      open_count->fetch_add(1, std::memory_order_relaxed);
      hand_over(fd);
      return;
    }
    refuse_other_account(fd, *state);
  }

  // Without diagnostics the owner is read off the kernel's tables, on a
  // thread of their own rather than on this loop. The connection holds a slot
  // while it waits; those waiting hold no more than half of the cap, so that
  // the rest stays with connections already known to be the user's.
  void admit_from_tables(int fd, const sockaddr_in& peer) {
    if (reading_tables >= std::max<size_t>(1, cap / 2)) {
      GatewayCounters::bump(state->counters().over_cap);
      ::close(fd);
      return;
    }
    ++reading_tables;
    open_count->fetch_add(1, std::memory_order_relaxed);
    loopback_peer_uid_from_table_async(
        peer, local, [self = shared_from_this(), fd](std::optional<uid_t> owner) {
          asio::post(self->loop.io, [self, fd, owner] {
            --self->reading_tables;
            if (owner && *owner == ::geteuid() && !self->cancelled.load()) {
              self->hand_over(fd);
              return;
            }
            self->open_count->fetch_sub(1, std::memory_order_relaxed);
            if (self->cancelled.load()) {
              ::close(fd);
              return;
            }
            refuse_other_account(fd, *self->state);
          });
        });
  }

  // Another account's caller is answered before anything of its request is
  // kept, and closed at once: its answer does not linger on a descriptor.
  // What it sent already is dropped first, so that the close is a FIN rather
  // than a reset in the usual case.
  static void refuse_other_account(int fd, GatewayState& state) {
    GatewayCounters::bump(state.counters().other_account);
    static const std::string answer = [] {
      http::response<http::string_body> res{http::status::forbidden, 11};
      res.set(http::field::content_length, "42");
      res.set(http::field::connection, "close");
      res.body() = "forbidden: connection from another account";
      std::ostringstream out;
      out << res;
      return out.str();
    }();
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    char sink[4096];
    ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    ::close(fd);
  }

  void hand_over(int fd) {
    GatewayLoop& target = next_gateway_loop();
    if (&target == &loop) {
      adopt(target, fd);
      return;
    }
    asio::post(target.io, [self = shared_from_this(), &target, fd] { self->adopt(target, fd); });
  }

  void adopt(GatewayLoop& target, int fd) {
    tcp::socket sock(target.io);
    boost::system::error_code ec;
    sock.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      open_count->fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    sock.set_option(tcp::no_delay(true), ec);
    ConnectionTerms terms{port, limits, open_count};
    auto conn = make_gateway_connection(std::move(sock), state, std::move(terms));
    {
      std::lock_guard lock(conns_mu);
      // A connection handed over while the server was being cancelled would
      // be missed by close_all().
      if (cancelled.load()) return;
      if (conns.size() >= 64 && conns.size() >= 2 * live_after_prune) {
        std::erase_if(conns, [](const std::weak_ptr<GatewayConnection>& w) { return w.expired(); });
        live_after_prune = conns.size();
      }
      conns.push_back(conn);
    }
    conn->start();
  }

  void fail(const std::string& text) {
    boost::system::error_code ec;
    acceptor.close(ec);
    gateway_stderr_line("[gateway] serve error: " + text);
    state->clear_running_if(generation);
    gateway_stderr_line("[gateway] stopped");
  }

  void close_all() {
    boost::system::error_code ec;
    timer.cancel();
    acceptor.close(ec);
    std::vector<std::weak_ptr<GatewayConnection>> list;
    {
      std::lock_guard lock(conns_mu);
      list.swap(conns);
    }
    for (auto& w : list)
      if (auto c = w.lock()) c->close();
  }

  std::shared_ptr<GatewayState> state;
  GatewayLoop& loop;
  tcp::acceptor acceptor;
  asio::steady_timer timer;
  uint16_t port;
  uint64_t generation;
  GatewayConnectionLimits limits;
  size_t cap;
  sockaddr_in local{};
  // Connections accepted whose owner is being read off the tables; on this
  // loop only.
  size_t reading_tables = 0;
  // Every connection accepted and not yet ended, on whichever loop it lives.
  std::shared_ptr<std::atomic<size_t>> open_count = std::make_shared<std::atomic<size_t>>(0);
  std::atomic<bool> cancelled{false};
  std::mutex conns_mu;
  std::vector<std::weak_ptr<GatewayConnection>> conns;
  size_t live_after_prune = 0;
};

GatewayServer::~GatewayServer() = default;

Result<std::shared_ptr<GatewayServer>> GatewayServer::bind(std::shared_ptr<GatewayState> state,
                                                           uint16_t port, uint64_t generation) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err(os_error_text(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
    int err = errno;
    ::close(fd);
    return Err(os_error_text(err));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t bound = ntohs(addr.sin_port);

  std::shared_ptr<GatewayServer> server(new GatewayServer());
  try {
    server->impl_ = std::make_shared<Impl>(std::move(state), fd, bound, generation);
  } catch (const std::exception& e) {
    ::close(fd);
    return Err(e.what());
  }
  server->bound_port_ = bound;
  server->generation_ = generation;
  return server;
}

void GatewayServer::start() {
  asio::post(impl_->loop.io, [impl = impl_] { impl->wait_accept(); });
}

void GatewayServer::cancel() {
  if (impl_->cancelled.exchange(true)) return;
  // The listener is closed on its loop, and the caller waits for that so that
  // a start right after a stop can bind the same port again.
  if (current_gateway_loop() == &impl_->loop) {
    impl_->close_all();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> closed = done->get_future();
  asio::post(impl_->loop.io, [impl = impl_, done] {
    impl->close_all();
    done->set_value();
  });
  closed.wait_for(std::chrono::seconds(5));
}

Result<std::shared_ptr<GatewayServer>> start_gateway_server(std::shared_ptr<GatewayState> state,
                                                            uint64_t generation) {
  uint16_t port = state->port();
  std::string address = "127.0.0.1:" + std::to_string(port);
  gateway_stderr_line("[gateway] listening on " + address);
  auto bound = GatewayServer::bind(state, port, generation);
  if (!bound) {
    std::string text = "bind error on " + address + ": " + bound.error();
    gateway_stderr_line("[gateway] " + text);
    state->clear_running_if(generation);
    return Err(text);
  }
  gateway_stderr_line("[gateway] started, proxying to upstream");
  bound.value()->start();
  return bound;
}

namespace {

// Cancels the server stored last, if any; a start never leaves an unseen
// server serving behind the one it stores.
void cancel_stored_server(GatewayState& state) {
  if (auto old = state.exchange_server_handle(nullptr)) old->cancel();
}

}  // namespace

Result<std::string> start_local_gateway(std::shared_ptr<GatewayState> state,
                                        const std::string& upstream_base_url,
                                        const std::string& api_key, uint16_t port) {
  std::lock_guard lifecycle(state->lifecycle_mutex());
  if (state->running()) return Err("already running");
  UpstreamSplit split = split_upstream_url(upstream_base_url);
  gateway_stderr_line("[gateway] upstream_origin=" + split.origin +
                      ", path_prefix=" + split.prefix);
  state->set_upstream(split.origin, split.prefix, api_key);
  state->set_port(port);
  uint64_t generation = state->set_running(true);
  cancel_stored_server(*state);
  auto server = start_gateway_server(state, generation);
  if (!server) return Err(server.error());
  state->exchange_server_handle(std::move(server.value()));
  return "gateway started on 127.0.0.1:" + std::to_string(port);
}

void stop_local_gateway(GatewayState& state) {
  std::lock_guard lifecycle(state.lifecycle_mutex());
  cancel_stored_server(state);
  state.set_running(false);
}

ojson local_gateway_status(const GatewayState& state) {
  bool running = state.running();
  uint16_t port = state.port();
  std::string origin = state.upstream_origin();
  std::string prefix = state.upstream_path_prefix();
  ojson status;
  status["port"] = port;
  status["running"] = running;
  status["upstream_origin"] = origin;
  status["upstream_path_prefix"] = prefix;
  return status;
}

void start_gateway_at_startup(std::shared_ptr<GatewayState> state) {
  std::lock_guard lifecycle(state->lifecycle_mutex());
  auto [running, generation] = state->running_generation();
  if (!running) return;  // stopped before this task got to run
  if (auto current = state->server_handle(); current && current->generation() == generation)
    return;  // a start already serves this generation
  cancel_stored_server(*state);
  auto server = start_gateway_server(state, generation);
  if (server) state->exchange_server_handle(std::move(server.value()));
}

}  // namespace tarnwick
