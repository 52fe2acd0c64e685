#include "gateway/gateway_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "gateway/gateway_forward.h"
#include "gateway/gateway_loops.h"
#include "gateway/http_read.h"

namespace tarnwick {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated list holds the token (ASCII case ignored).
bool has_token(std::string_view list, std::string_view token) {
  while (true) {
    size_t comma = list.find(',');
    if (iequals(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

bool last_token_is(std::string_view list, std::string_view token) {
  size_t comma = list.rfind(',');
  return iequals(trim(comma == std::string_view::npos ? list : list.substr(comma + 1)), token);
}

// Connections are kept only weakly: they end on their own, and cancel() reaches
// the ones still open.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<GatewayState> state, uint16_t port)
      : socket_(std::move(socket)), state_(std::move(state)), port_(port) {
    // A request head in one read rather than in pieces of 512 bytes.
    buffer_.reserve(16 * 1024);
  }

  void start() { read_head(); }

  void close() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      // An exchange still running is dropped: its answer has nowhere to go.
      if (self->exchange_) self->exchange_->cancel();
      self->exchange_.reset();
      beast::error_code ec;
      self->socket_.shutdown(tcp::socket::shutdown_both, ec);
      self->socket_.close(ec);
    });
  }

 private:
  using Parser = http::request_parser<http::string_body>;
  using Response = http::response<http::string_body>;

  void read_head() {
    parser_.emplace();
    // Large prompts travel in bodies, but some tools send long headers too.
    parser_->header_limit(1024 * 1024);
    parser_->body_limit(boost::none);
    read_http(socket_, buffer_, *parser_, ReadUntil::head,
              [self = shared_from_this()](beast::error_code ec) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    if (ec) {
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message)
        write_own(400, "", false);
      else
        finish();
      return;
    }
    start_ = std::chrono::steady_clock::now();
    auto& req = parser_->get();
    target_text_ = gateway_target_text(req.target());
    gateway_stderr_line("[gateway DEBUG] raw_path=" + mask_query_values(target_text_));

    // The key must not serve whoever can make a browser talk to loopback: a
    // page reached through a rebound DNS name sends its own Host, and any
    // page's request carries an Origin. The tools send neither.
    // A refused request whose body has not arrived yet ends the connection:
    // reading a body only to drop it would serve whoever sent it.
    bool keep_after_refusal = parser_->is_done() && req.keep_alive();
    if (req.count(http::field::host) != 1 || !gateway_host_allowed(req[http::field::host], port_)) {
      write_own(403, "forbidden: host not allowed", keep_after_refusal);
      return;
    }
    if (req.find(http::field::origin) != req.end()) {
      write_own(403, "forbidden: browser origin not allowed", keep_after_refusal);
      return;
    }

    if (parser_->is_done()) {
      on_body({});
      return;
    }
    if (iequals(req[http::field::expect], "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->finish();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    read_http(socket_, buffer_, *parser_, ReadUntil::message,
              [self = shared_from_this()](beast::error_code ec) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec) {
      write_own(400, "failed to read body", false);
      return;
    }
    auto& req = parser_->get();
    auto in = std::make_unique<ForwardInput>();
    in->method = std::string(req.method_string());
    in->target_text = target_text_;
    for (const auto& f : req)
      in->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    in->has_body = !req.body().empty() || req.count(http::field::content_length) > 0 ||
                   req.count(http::field::transfer_encoding) > 0;
    in->body = std::move(req.body());
    in->start = start_;
    caller_keep_alive_ = req.keep_alive();
    head_only_ = in->method == "HEAD";
    parser_.reset();

    exchange_ = forward_to_upstream(state_, std::move(*in),
                                    [self = shared_from_this()](ForwardOutcome out) {
                                      self->exchange_.reset();
                                      self->on_forwarded(out);
                                    });
  }

  void on_forwarded(ForwardOutcome& out) {
    if (!out.answered) {
      write_own(502, "gateway error: " + out.error_text, caller_keep_alive_);
      return;
    }
    relay(out.reply);
  }

  // The upstream's head goes out as it came, written by hand: every value of
  // every header in the upstream's order, under the status line the upstream
  // gave. The body keeps the framing the upstream chose, never two.
  void relay(UpstreamReply& up) {
    bool any_te = false;
    bool chunked = false;
    bool has_length = false;
    bool close = false;
    for (const auto& [n, v] : up.headers) {
      if (iequals(n, "transfer-encoding")) {
        chunked = chunked || last_token_is(v, "chunked");
        any_te = true;
      }
      if (iequals(n, "connection") && has_token(v, "close")) close = true;
    }
    std::string& h = out_head_;
    h.clear();
    h.reserve(256 + up.headers.size() * 64);
    h += "HTTP/1.1 ";
    h += std::to_string(up.status);
    h += ' ';
    if (up.reason.empty()) {
      h += http::obsolete_reason(http::int_to_status(up.status));
    } else {
      h += up.reason;
    }
    h += "\r\n";
    for (const auto& [n, v] : up.headers) {
      if (any_te && iequals(n, "content-length")) continue;
      if (iequals(n, "content-length")) has_length = true;
      h += n;
      h += ": ";
      h += v;
      h += "\r\n";
    }
    h += "\r\n";

    bool no_body =
        head_only_ || up.status == 204 || up.status == 304 || (up.status >= 100 && up.status < 200);
    std::vector<asio::const_buffer> bufs{asio::buffer(out_head_)};
    bool keep;
    if (no_body || up.body_failed) {
      // A body that broke off is not dressed up as complete: the head goes out
      // and the connection closes.
      keep = caller_keep_alive_ && !close && !up.body_failed;
    } else {
      out_body_ = std::move(up.body);
      if (chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", out_body_.size());
        chunk_head_ = out_body_.empty() ? std::string() : std::string(size);
        chunk_tail_ = out_body_.empty() ? "0\r\n\r\n" : "\r\n0\r\n\r\n";
        if (!chunk_head_.empty()) bufs.push_back(asio::buffer(chunk_head_));
      }
      if (!out_body_.empty()) bufs.push_back(asio::buffer(out_body_));
      if (chunked) bufs.push_back(asio::buffer(chunk_tail_));
      // Without a length or chunks the end of the body is the end of the
      // connection.
      keep = caller_keep_alive_ && !close && (chunked || has_length);
    }
    write_buffers(std::move(bufs), keep);
  }

  // Written at once when the socket takes it all, which is the usual case;
  // what is left waits for the socket.
  void write_buffers(std::vector<asio::const_buffer> bufs, bool keep) {
    size_t total = asio::buffer_size(bufs);
    beast::error_code ec;
    if (!non_blocking_) {
      socket_.non_blocking(true, ec);
      non_blocking_ = !ec;
    }
    size_t n = ec ? 0 : socket_.write_some(bufs, ec);
    if (!ec && n == total) return written(keep);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return finish();
    beast::buffers_suffix<std::vector<asio::const_buffer>> rest(std::move(bufs));
    rest.consume(n);
    asio::async_write(socket_, rest,
                      [self = shared_from_this(), keep](beast::error_code wec, size_t) {
                        self->after_write(wec, keep);
                      });
  }

  void written(bool keep) {
    std::string().swap(out_body_);
    if (keep) {
      read_head();
      return;
    }
    finish();
  }

  // The gateway's own answers carry the length that frames them and, when the
  // connection ends after them, the Connection: close that tells a keep-alive
  // caller not to send its next request on it.
  void write_own(unsigned status, std::string body, bool keep) {
    auto res = std::make_shared<Response>();
    res->version(11);
    res->result(status);
    res->set(http::field::content_length, std::to_string(body.size()));
    if (!keep) res->set(http::field::connection, "close");
    res->body() = std::move(body);
    auto self = shared_from_this();
    http::async_write(socket_, *res, [self, res, keep](beast::error_code ec, size_t) {
      self->after_write(ec, keep);
    });
  }

  void after_write(beast::error_code ec, bool keep) {
    if (ec) return finish();
    written(keep);
  }

  // Closing with unread request bytes would make the kernel reset the
  // connection and could destroy the answer just written; so the sending side
  // closes first and what the caller still sends is read and dropped for a
  // moment.
  void finish() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      socket_.close(ec);
      return;
    }
    linger_.expires_after(std::chrono::seconds(1));
    linger_.async_wait([self = shared_from_this()](beast::error_code tec) {
      if (tec) return;
      beast::error_code cec;
      self->socket_.close(cec);
    });
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(drain_buf_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) return self->drain();
                              self->linger_.cancel();
                              beast::error_code cec;
                              self->socket_.close(cec);
                            });
  }

  tcp::socket socket_;
  std::shared_ptr<GatewayState> state_;
  uint16_t port_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::chrono::steady_clock::time_point start_{};
  std::string target_text_;
  bool caller_keep_alive_ = true;
  bool head_only_ = false;
  asio::steady_timer linger_{socket_.get_executor()};
  std::array<char, 4096> drain_buf_;
  std::shared_ptr<UpstreamExchange> exchange_;
  std::string out_head_;
  std::string out_body_;
  std::string chunk_head_;
  std::string chunk_tail_;
  bool non_blocking_ = false;
};

}  // namespace

// The listener lives on one loop; each accepted connection goes to the next
// loop in turn and stays there.
struct GatewayServer::Impl : std::enable_shared_from_this<GatewayServer::Impl> {
  Impl(std::shared_ptr<GatewayState> s, int fd, uint16_t p, uint64_t gen)
      : state(std::move(s)),
        loop(next_gateway_loop()),
        acceptor(loop.io),
        timer(loop.io),
        port(p),
        generation(gen) {
    acceptor.assign(tcp::v4(), fd);
  }

  void wait_accept() {
    acceptor.async_wait(tcp::acceptor::wait_read,
                        [self = shared_from_this()](beast::error_code ec) { self->on_ready(ec); });
  }

  void on_ready(beast::error_code ec) {
    if (cancelled.load()) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      fail(ec.message());
      return;
    }
    for (;;) {
      // accept4 rather than the acceptor's accept: the new descriptor must be
      // close-on-exec from its first moment.
      int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        hand_over(fd);
        continue;
      }
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) break;
      if (err == EINTR || err == ECONNABORTED || err == EPROTO || err == EPERM) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory for now: pause instead of spinning.
        timer.expires_after(std::chrono::milliseconds(50));
        timer.async_wait([self = shared_from_this()](beast::error_code tec) {
          if (!tec && !self->cancelled.load()) self->wait_accept();
        });
        return;
      }
      fail(os_error_text(err));
      return;
    }
    wait_accept();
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
    beast::error_code ec;
    sock.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    sock.set_option(tcp::no_delay(true), ec);
    auto conn = std::make_shared<Connection>(std::move(sock), state, port);
    {
      std::lock_guard lock(conns_mu);
      // A connection handed over while the server was being cancelled would
      // be missed by close_all().
      if (cancelled.load()) return;
      if (conns.size() >= 64 && conns.size() >= 2 * live_after_prune) {
        std::erase_if(conns, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
        live_after_prune = conns.size();
      }
      conns.push_back(conn);
    }
    conn->start();
  }

  void fail(const std::string& text) {
    beast::error_code ec;
    acceptor.close(ec);
    gateway_stderr_line("[gateway] serve error: " + text);
    state->clear_running_if(generation);
    gateway_stderr_line("[gateway] stopped");
  }

  void close_all() {
    beast::error_code ec;
    timer.cancel();
    acceptor.close(ec);
    std::vector<std::weak_ptr<Connection>> list;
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
  std::atomic<bool> cancelled{false};
  std::mutex conns_mu;
  std::vector<std::weak_ptr<Connection>> conns;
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
