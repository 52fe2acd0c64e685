#include "gateway/gateway_connection.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/ascii.h"
#include "gateway/connection_deadlines.h"
#include "gateway/gateway_admission.h"
#include "gateway/gateway_clock.h"
#include "gateway/gateway_forward.h"
#include "gateway/gateway_relay.h"
#include "gateway/gateway_stderr.h"
#include "gateway/gateway_unanswered.h"
#include "gateway/http_read.h"
#include "gateway/peer_account.h"
#include "gateway/socket_bytes.h"
#include "gateway/upstream_client.h"

namespace tarnwick {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Whether a comma-separated list holds the token (ASCII case ignored).
bool has_token(std::string_view list, std::string_view token) {
  while (true) {
    size_t comma = list.find(',');
    if (iequals(trim_ows(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

bool last_token_is(std::string_view list, std::string_view token) {
  size_t comma = list.rfind(',');
  return iequals(trim_ows(comma == std::string_view::npos ? list : list.substr(comma + 1)), token);
}

// Connections are kept only weakly: they end on their own, and cancel() reaches
// the ones still open.
class Connection final : public GatewayConnection,
                         public DeadlineWatched,
                         public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<GatewayState> state, ConnectionTerms terms)
      : socket_(std::move(socket)),
        state_(std::move(state)),
        port_(terms.port),
        limits_(terms.limits),
        open_count_(std::move(terms.open_count)),
        request_held_(&state_->client().held_answers()) {
    // A request head in one read rather than in pieces of 512 bytes.
    buffer_.reserve(16 * 1024);
    // Every byte read of a request counts against the budget the held answers
    // share, as it comes: a head, a body and its framing. A body's room is
    // taken before it is read: of announced length at its head (on_head), in
    // chunks as its string grows (held_body.h).
    read_side_.held = &request_held_;
  }

  ~Connection() override {
    if (open_count_) open_count_->fetch_sub(1, std::memory_order_relaxed);
  }

  void start() override {
    // The first head's time runs from the connection's start, as a caller
    // that connects and sends nothing holds a descriptor all the same.
    wait_ = Wait::head;
    wait_since_ = gateway_clock().steady();
    watch_deadline(weak_from_this(), std::min(limits_.head_timeout, limits_.idle_timeout) / 4);
    read_head();
  }

  void close() override {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->drop(); });
  }

  void check_deadline(std::chrono::steady_clock::time_point now) override {
    if (wait_ == Wait::none) return;
    // Bytes of the next head have come: the head's own time runs from now,
    // and more bytes do not restart it.
    if (wait_ == Wait::idle && (buffer_.size() > 0 || (parser_ && parser_->got_some()))) {
      wait_ = Wait::head;
      wait_since_ = now;
    }
    auto limit = wait_ == Wait::head ? limits_.head_timeout : limits_.idle_timeout;
    if (now - wait_since_ < limit) return;
    GatewayCounters::bump(wait_ == Wait::head ? state_->counters().head_timeouts
                                              : state_->counters().idle_timeouts);
    wait_ = Wait::none;
    drop();
  }

 private:
  using Parser = GatewayRequestParser;
  using Response = http::response<http::string_body>;

  void read_head() {
    request_held_.reset();
    parser_.emplace();
    parser_->get().body().held = &request_held_;
    // Large prompts travel in bodies, but some tools send long headers too.
    parser_->header_limit(1024 * 1024);
    parser_->body_limit(boost::none);
    read_http(
        socket_, buffer_, *parser_, ReadUntil::head,
        [self = shared_from_this()](beast::error_code ec) { self->on_head(ec); }, read_side_);
  }

  void on_head(beast::error_code ec) {
    wait_ = Wait::none;
    if (ec == asio::error::no_buffer_space) return refuse_unheld();
    if (ec) {
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        GatewayCounters::bump(state_->counters().malformed);
        write_own(400, "", false);
      } else
        finish();
      return;
    }
    start_ = gateway_clock().steady();
    auto& req = parser_->get();
    target_text_ = gateway_target_text(req.target());
    gateway_stderr_line("[gateway DEBUG] raw_path=" + mask_query_values(target_text_));

    if (refused(req)) return;
    // A body of announced length is given its room now, or refused before
    // any of it is read.
    if (auto length = parser_->content_length(); length && !request_held_.reserve(*length))
      return refuse_unheld();
    take_head(req);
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

  // Answers what the gateway must not forward; returns whether it did.
  bool refused(const http::request<HeldStringBody>& req) {
    uint64_t limit = state_->max_body_bytes();
    std::optional<uint64_t> length;
    if (auto framed = parser_->content_length()) length = *framed;
    if (auto no = gateway_refusal(req.base(), length, port_, limit)) {
      count(no->kind);
      // A refused request whose body has not arrived yet ends the connection:
      // reading a body only to drop it would serve whoever sent it.
      write_own(no->status, std::move(no->body),
                no->keep_possible && parser_->is_done() && req.keep_alive());
      return true;
    }
    parser_->body_limit(limit);
    return false;
  }

  void count(GatewayRefusal::Kind kind) {
    GatewayCounters& c = state_->counters();
    switch (kind) {
      case GatewayRefusal::Kind::host:
        return GatewayCounters::bump(c.host_refused);
      case GatewayRefusal::Kind::browser:
        return GatewayCounters::bump(c.browser_refused);
      case GatewayRefusal::Kind::malformed:
        return GatewayCounters::bump(c.malformed);
      case GatewayRefusal::Kind::coding:
        return GatewayCounters::bump(c.coding_refused);
      case GatewayRefusal::Kind::size:
        return GatewayCounters::bump(c.size_refused);
    }
  }

  // What goes upstream is the head that was checked, taken before the body:
  // the parser adds a chunked body's trailer fields to the same header list,
  // and none of them has been through the checks. A Content-Length the parser
  // accepted as a list of equal values goes out as the one length it framed
  // the body by.
  void take_head(const http::request<HeldStringBody>& req) {
    pending_ = std::make_unique<ForwardInput>();
    ForwardInput& in = *pending_;
    in.method = std::string(req.method_string());
    in.target_text = std::move(target_text_);
    auto length = parser_->content_length();
    for (const auto& f : req) {
      if (f.name() == http::field::content_length && length)
        in.headers.emplace_back(std::string(f.name_string()), std::to_string(*length));
      else
        in.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    in.has_body = length.has_value() || req.count(http::field::transfer_encoding) > 0;
    in.start = start_;
  }

  void read_body() {
    read_http(
        socket_, buffer_, *parser_, ReadUntil::message,
        [self = shared_from_this()](beast::error_code ec) { self->on_body(ec); }, read_side_);
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      GatewayCounters::bump(state_->counters().size_refused);
      write_own(413, "request body too large", false);
      return;
    }
    if (ec == asio::error::no_buffer_space) return refuse_unheld();
    if (ec) {
      write_own(400, "failed to read body", false);
      return;
    }
    auto& req = parser_->get();
    auto in = std::move(pending_);
    in->body = std::move(req.body().text);
    caller_keep_alive_ = req.keep_alive();
    head_only_ = in->method == "HEAD";
    parser_.reset();

    ++exchanges_;
    exchange_ = forward_to_upstream(state_, std::move(*in),
                                    [self = shared_from_this()](ForwardOutcome out) {
                                      self->exchange_.reset();
                                      // The request went with its exchange.
                                      self->request_held_.reset();
                                      self->stop_watching_caller();
                                      self->on_forwarded(out);
                                    });
    watch_caller();
  }

  // While the exchange runs nothing is read from the caller: what it sends
  // meanwhile (its next request) stays in the socket for after the answer.
  // Its end is looked for on every edge of the socket, so that a caller that
  // left does not keep its slot and an upstream connection for as long as the
  // upstream takes.
  void watch_caller() {
    // The close is watched apart (readiness.h): a FIN that comes with an edge
    // already taken still wakes this wait, and waking costs no system call.
    if (!read_side_.watcher && !read_side_.peer_closed) watch_close(socket_, read_side_);
    watching_caller_ = true;
    uint64_t generation = ++watch_generation_;
    wait_readable(socket_, read_side_,
                  [self = shared_from_this(), generation](beast::error_code ec) {
                    self->on_caller_stirred(ec, generation);
                  });
  }

  void on_caller_stirred(beast::error_code ec, uint64_t generation) {
    if (generation != watch_generation_ || ec == asio::error::operation_aborted) return;
    watching_caller_ = false;
    // What woke the wait may be bytes of the next request: the next read
    // looks at the socket before it waits.
    read_side_.drained = false;
    if (!exchange_) return;
    if (ec) return caller_left();
    bool fin =
        read_side_.peer_closed || (!read_side_.watcher && tcp_peer_closed(socket_.native_handle()));
    if (fin) {
      if (!caller_holds_socket()) return caller_left();
      // Its FIN came, but its socket is still held: a caller that only ended
      // its sending side and waits for the answer. Its close will bring no
      // edge, so it is looked for again, less and less often.
      recheck_after_ = std::chrono::milliseconds(20);
      recheck(exchanges_);
    }
    watch_caller();
  }

  // `exchange` is the exchange the caller was seen half-closed in.
  void recheck(uint64_t exchange) {
    recheck_.expires_after(recheck_after_);
    recheck_after_ = std::min(recheck_after_ * 2, std::chrono::milliseconds(1000));
    recheck_.async_wait([self = shared_from_this(), exchange](beast::error_code ec) {
      if (ec || exchange != self->exchanges_ || !self->exchange_) return;
      if (!self->caller_holds_socket()) return self->caller_left();
      self->recheck(exchange);
    });
  }

  // Without socket diagnostics a caller's FIN is taken for its end.
  bool caller_holds_socket() { return loopback_peer_holds_socket(socket_.native_handle()); }

  void caller_left() {
    GatewayCounters::bump(state_->counters().callers_gone);
    drop();
  }

  void stop_watching_caller() {
    if (!watching_caller_) return;
    watching_caller_ = false;
    ++watch_generation_;
    recheck_.cancel();
    if (read_side_.waiting) {
      // Still queued: no edge has reached it, so none is lost with it.
      cancel_readable(socket_, read_side_);
    } else {
      // It took an edge and its handler has yet to run.
      read_side_.drained = false;
    }
  }

  void on_forwarded(ForwardOutcome& out) {
    if (!out.answered) {
      write_own(unanswered_terms(out.why).status, "gateway error: " + out.error_text,
                caller_keep_alive_);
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
      out_held_ = std::move(up.held);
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
    out_held_.reset();
    if (keep) {
      wait_ = Wait::idle;
      wait_since_ = gateway_clock().steady();
      read_head();
      return;
    }
    finish();
  }

  // A request the budget has no room for: what was read of it goes at once,
  // and the connection ends, as the rest of it is not read.
  void refuse_unheld() {
    parser_.reset();
    pending_.reset();
    request_held_.reset();
    std::string reason = requests_held_text(state_->client().held_answers().budget());
    note_unanswered(*state_, Unanswered::request_unheld, reason);
    write_own(unanswered_terms(Unanswered::request_unheld).status, "gateway error: " + reason,
              false);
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
  // moment, though never more than a little of a body that was refused.
  // An exchange still running is dropped: its answer has nowhere to go.
  void drop() {
    if (exchange_) exchange_->cancel();
    exchange_.reset();
    request_held_.reset();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  void finish() {
    request_held_.reset();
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
    drain_left_ = kDrainLimit;
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(drain_buf_),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (!ec && n < self->drain_left_) {
                                self->drain_left_ -= n;
                                return self->drain();
                              }
                              self->linger_.cancel();
                              beast::error_code cec;
                              self->socket_.close(cec);
                            });
  }

  static constexpr size_t kDrainLimit = 1024 * 1024;

  // What the connection waits for, for its deadline: a request head, or the
  // next request on a kept-alive connection. Nothing is timed while a body
  // comes in, an exchange runs or an answer goes out.
  enum class Wait { none, head, idle };

  tcp::socket socket_;
  std::shared_ptr<GatewayState> state_;
  uint16_t port_;
  GatewayConnectionLimits limits_;
  std::shared_ptr<std::atomic<size_t>> open_count_;
  Wait wait_ = Wait::none;
  std::chrono::steady_clock::time_point wait_since_{};
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::chrono::steady_clock::time_point start_{};
  std::string target_text_;
  std::unique_ptr<ForwardInput> pending_;
  bool caller_keep_alive_ = true;
  bool head_only_ = false;
  asio::steady_timer linger_{socket_.get_executor()};
  std::array<char, 4096> drain_buf_;
  size_t drain_left_ = 0;
  // What the request being read or forwarded takes of the held answers' budget.
  HeldShare request_held_;
  // After the socket, so that it ends first (readiness.h).
  ReadSide read_side_;
  std::shared_ptr<UpstreamExchange> exchange_;
  std::string out_head_;
  std::string out_body_;
  // The answer's share of the held answers' budget, given back with its body.
  HeldShare out_held_;
  bool watching_caller_ = false;
  uint64_t watch_generation_ = 0;
  uint64_t exchanges_ = 0;
  asio::steady_timer recheck_{socket_.get_executor()};
  std::chrono::milliseconds recheck_after_{20};
  std::string chunk_head_;
  std::string chunk_tail_;
  bool non_blocking_ = false;
};

}  // namespace

std::shared_ptr<GatewayConnection> make_gateway_connection(tcp::socket socket,
                                                           std::shared_ptr<GatewayState> state,
                                                           ConnectionTerms terms) {
  return std::make_shared<Connection>(std::move(socket), std::move(state), std::move(terms));
}

}  // namespace tarnwick
