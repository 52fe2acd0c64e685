#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "gateway/gateway_loops.h"
#include "gateway/http_read.h"
#include "gateway/upstream_internal.h"

namespace tarnwick::upstream {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Idle connections kept per origin on each loop.
constexpr size_t kMaxIdlePerOrigin = 1024;

struct Target {
  std::string host;         // IPv6 without its brackets
  std::string host_header;  // as curl sends it: the port only when it is not 80
  std::string key;          // origin of the pool
  uint16_t port = 80;
  std::string target;  // path and query, sent as they are
};

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool proxy_in_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

std::optional<Target> parse_direct(std::string_view url) {
  if (!istarts_with(url, "http://")) return std::nullopt;
  url.remove_prefix(7);
  size_t end = url.find_first_of("/?#");
  std::string_view auth = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (auth.empty() || rest.find('#') != std::string_view::npos) return std::nullopt;
  for (unsigned char c : rest)
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  Target t;
  std::string_view host_text, port_text;
  bool has_port = false;
  if (auth.front() == '[') {
    size_t rb = auth.find(']');
    if (rb == std::string_view::npos) return std::nullopt;
    host_text = auth.substr(0, rb + 1);
    t.host = std::string(auth.substr(1, rb - 1));
    boost::system::error_code ec;
    asio::ip::make_address_v6(t.host, ec);
    if (ec) return std::nullopt;
    std::string_view after = auth.substr(rb + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    size_t colon = auth.find(':');
    host_text = auth.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = auth.substr(colon + 1);
    }
    if (host_text.empty()) return std::nullopt;
    for (char c : host_text)
      if (!host_char(c)) return std::nullopt;
    t.host = std::string(host_text);
  }
  if (has_port) {
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    unsigned p = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      p = p * 10 + static_cast<unsigned>(c - '0');
    }
    if (p == 0 || p > 65535) return std::nullopt;
    t.port = static_cast<uint16_t>(p);
  }
  t.host_header = std::string(host_text);
  if (t.port != 80) t.host_header += ":" + std::to_string(t.port);
  t.key = std::string(host_text) + ":" + std::to_string(t.port);
  if (rest.empty()) {
    t.target = "/";
  } else if (rest.front() == '?') {
    t.target = "/" + std::string(rest);
  } else {
    t.target = std::string(rest);
  }
  return t;
}

std::string curl_text(CURLcode code, const std::string& detail) {
  std::string s = curl_easy_strerror(code);
  if (!detail.empty()) s += ": " + detail;
  return s;
}

struct Conn {
  // Room for a whole small reply from the start: an empty buffer would read
  // it 512 bytes at a time.
  explicit Conn(asio::io_context& io) : sock(io) { buf.reserve(16 * 1024); }
  tcp::socket sock;
  beast::flat_buffer buf;
  std::string key;
  bool non_blocking = false;
  // After the socket, so that it ends first (readiness.h).
  ReadSide side;
};

// Whether an upstream connection holds no unread byte, nor its close.
bool nothing_more(Conn& c) {
  char b;
  ssize_t n = ::recv(c.sock.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The keep-alive connections of one loop, the last one used first. Each is
// looked at before it is used, however short its rest: an upstream that
// closed it, or sent what nobody asked for (a late second answer, say), has
// made it useless, as those bytes would be read as the next caller's answer.
// A close that comes just as a request is sent is handled by sending it again.
class Pool {
 public:
  explicit Pool(asio::io_context& io) : io_(io) {}
  asio::io_context& io() { return io_; }

  std::shared_ptr<Conn> take(const std::string& key) {
    auto it = idle_.find(key);
    if (it == idle_.end()) return nullptr;
    while (!it->second.empty()) {
      std::shared_ptr<Conn> c = std::move(it->second.back());
      it->second.pop_back();
      if (!c->side.peer_closed && c->buf.size() == 0 && nothing_more(*c)) return c;
      boost::system::error_code ec;
      c->sock.close(ec);
    }
    return nullptr;
  }

  void put(std::shared_ptr<Conn> c) {
    auto& list = idle_[c->key];
    if (list.size() >= kMaxIdlePerOrigin) return;
    list.push_back(std::move(c));
  }

 private:
  asio::io_context& io_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Conn>>> idle_;
};

Pool* loop_pool() {
  // One per loop thread, made on its first exchange and never destroyed.
  thread_local Pool* p = nullptr;
  if (!p) {
    GatewayLoop* loop = current_gateway_loop();
    if (!loop) return nullptr;
    p = new Pool(loop->io);
  }
  return p;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the body goes in chunks: the last coding is "chunked", in any case.
bool chunked_framing(const HeaderList& headers) {
  for (const auto& [n, v] : headers) {
    if (!iequals(n, "transfer-encoding")) continue;
    std::string_view last(v);
    if (size_t comma = last.rfind(','); comma != std::string_view::npos)
      last.remove_prefix(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    if (iequals(last, "chunked")) return true;
  }
  return false;
}

class Direct final : public UpstreamExchange, public std::enable_shared_from_this<Direct> {
 public:
  Direct(Pool& pool, UpstreamRequest req, Options opts, std::function<void(UpstreamReply)> done,
         Target first)
      : pool_(pool),
        req_(std::move(req)),
        opts_(std::move(opts)),
        done_(std::move(done)),
        first_(first),
        cur_(std::move(first)),
        held_(opts_.held) {
    body_size_ = req_.body.size();
  }

  void begin() {
    if (cancelled_) return;
    build_request();
    conn_ = pool_.take(cur_.key);
    if (conn_) {
      reused_ = true;
      send();
      return;
    }
    connect();
  }

  void cancel() override {
    cancelled_ = true;
    done_ = nullptr;
    if (inner_) inner_->cancel();
    inner_.reset();
    if (resolver_) resolver_->cancel();
    if (conn_) {
      boost::system::error_code ec;
      conn_->side.held = nullptr;
      conn_->sock.close(ec);
      conn_.reset();
    }
    held_.reset();
  }

 private:
  // The head is written by hand: values go out byte for byte as they were
  // given (trailing blanks included), in the order curl uses.
  void build_request() {
    std::string& h = head_;
    h.clear();
    h.reserve(256 + req_.headers.size() * 48);
    h += req_.method;
    h += ' ';
    h += cur_.target;
    h += " HTTP/1.1\r\nHost: ";
    h += cur_.host_header;
    h += "\r\n";
    if (!has_header(req_.headers, "accept")) h += "Accept: */*\r\n";
    send_body_ = req_.method != "HEAD" && (req_.has_body || req_.method == "POST");
    for (const auto& [n, v] : req_.headers) {
      // A request that goes without its body goes without its framing too:
      // the upstream would wait for a body that never comes.
      if (!send_body_ && is_body_framing(n)) continue;
      h += n;
      h += v.empty() ? ":" : ": ";
      h += v;
      h += "\r\n";
    }
    chunked_ = send_body_ && chunked_framing(req_.headers);
    if (send_body_ && !chunked_ && !has_header(req_.headers, "content-length"))
      h += "Content-Length: " + std::to_string(req_.body.size()) + "\r\n";
    h += "\r\n";
    if (chunked_) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", req_.body.size());
      chunk_head_ = req_.body.empty() ? std::string() : std::string(size);
      chunk_tail_ = req_.body.empty() ? "0\r\n\r\n" : "\r\n0\r\n\r\n";
    }
  }

  std::vector<asio::const_buffer> request_buffers() const {
    std::vector<asio::const_buffer> b{asio::buffer(head_)};
    if (!send_body_) return b;
    if (chunked_) b.push_back(asio::buffer(chunk_head_));
    if (!req_.body.empty()) b.push_back(asio::buffer(req_.body));
    if (chunked_) b.push_back(asio::buffer(chunk_tail_));
    return b;
  }

  void connect() {
    reused_ = false;
    connect_start_ = gateway_clock().steady();
    boost::system::error_code ec;
    auto address = asio::ip::make_address(cur_.host, ec);
    if (!ec) {
      endpoints_ = {tcp::endpoint(address, cur_.port)};
      next_endpoint_ = 0;
      connect_next();
      return;
    }
    resolver_.emplace(pool_.io());
    resolver_->async_resolve(
        cur_.host, std::to_string(cur_.port),
        [self = shared_from_this()](const boost::system::error_code& rec,
                                    tcp::resolver::results_type results) {
          if (self->cancelled_) return;
          if (rec || results.empty())
            return self->fail(curl_text(CURLE_COULDNT_RESOLVE_HOST,
                                        "Could not resolve host: " + self->cur_.host));
          self->endpoints_.clear();
          for (const auto& r : results) self->endpoints_.push_back(r.endpoint());
          self->next_endpoint_ = 0;
          self->connect_next();
        });
  }

  void connect_next() {
    if (next_endpoint_ >= endpoints_.size()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(gateway_clock().steady() -
                                                                      connect_start_)
                    .count();
      fail(curl_text(CURLE_COULDNT_CONNECT,
                     "Failed to connect to " + cur_.host + " port " + std::to_string(cur_.port) +
                         " after " + std::to_string(ms) +
                         " ms: " + curl_easy_strerror(CURLE_COULDNT_CONNECT)));
      return;
    }
    tcp::endpoint ep = endpoints_[next_endpoint_++];
    conn_ = std::make_shared<Conn>(pool_.io());
    conn_->key = cur_.key;
    // Opened here, close-on-exec from the start, so that the connect below
    // does not open a socket of its own without the flag.
    int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    boost::system::error_code ec;
    if (fd >= 0) conn_->sock.assign(ep.protocol(), fd, ec);
    if (fd < 0 || ec) {
      if (fd >= 0 && ec) ::close(fd);
      conn_.reset();
      return connect_next();
    }
    conn_->sock.async_connect(ep,
                              [self = shared_from_this()](const boost::system::error_code& cec) {
                                if (self->cancelled_) return;
                                if (cec) return self->connect_next();
                                boost::system::error_code ignored;
                                self->conn_->sock.set_option(tcp::no_delay(true), ignored);
                                // Nothing can have come before the request.
                                self->conn_->side.drained = true;
                                self->send();
                              });
  }

  // A connection taken from the pool may have been closed by the upstream
  // just now; the request then goes once more on a new one, as long as
  // nothing of a reply has come back.
  bool retry_fresh() {
    if (!reused_ || retried_) return false;
    retried_ = true;
    boost::system::error_code ec;
    conn_->sock.close(ec);
    conn_.reset();
    connect();
    return true;
  }

  // The request usually fits the socket's buffer: it is written at once, and
  // only what is left waits for the socket.
  void send() {
    std::vector<asio::const_buffer> bufs = request_buffers();
    size_t total = asio::buffer_size(bufs);
    boost::system::error_code ec;
    if (!conn_->non_blocking) {
      conn_->sock.non_blocking(true, ec);
      conn_->non_blocking = !ec;
    }
    size_t n = ec ? 0 : conn_->sock.write_some(bufs, ec);
    if (!ec && n == total) return read_reply();
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
      return send_failed(ec);
    beast::buffers_suffix<std::vector<asio::const_buffer>> rest(std::move(bufs));
    rest.consume(n);
    asio::async_write(conn_->sock, rest,
                      [self = shared_from_this()](const beast::error_code& wec, size_t) {
                        if (self->cancelled_) return;
                        if (wec) return self->send_failed(wec);
                        self->read_reply();
                      });
  }

  void send_failed(const boost::system::error_code& ec) {
    if (retry_fresh()) return;
    fail(curl_text(CURLE_SEND_ERROR, "Send failure: " + ec.message()));
  }

  // Everything read for this request's answer, interim heads included, comes
  // out of one budget; what the body's framing takes counts as much as the
  // body, so neither tiny chunks nor an endless chunk extension or trailer
  // gets past it.
  void read_reply() {
    conn_->side.read_budget = opts_.max_reply_bytes;
    conn_->side.held = &held_;
    read_head();
  }

  void read_head() {
    parser_.emplace();
    parser_->header_limit(1024 * 1024);
    // A length announced past the budget is refused before its body is read.
    parser_->body_limit(opts_.max_reply_bytes);
    if (req_.method == "HEAD") parser_->skip(true);
    read_http(
        conn_->sock, conn_->buf, *parser_, ReadUntil::head,
        [self = shared_from_this()](const beast::error_code& ec) { self->on_head(ec); },
        conn_->side);
  }

  void on_head(const beast::error_code& ec) {
    if (cancelled_) return;
    // A head that announced a length past the bound has come whole; one that
    // ran past a bound itself has not.
    if (ec == http::error::body_limit || ec == asio::error::no_buffer_space) {
      bool head = parser_->is_header_done();
      if (head) head_time_ = gateway_clock().steady();
      return refuse(ec == http::error::body_limit, head);
    }
    if (ec) {
      bool nothing =
          ec == http::error::end_of_stream ||
          (ec == asio::error::connection_reset && !parser_->got_some() && conn_->buf.size() == 0);
      if (nothing && retry_fresh()) return;
      if (ec == http::error::end_of_stream)
        return fail(curl_text(CURLE_GOT_NOTHING, "Empty reply from server"));
      if (ec.category() == beast::http::make_error_code(http::error::bad_version).category() &&
          ec != http::error::partial_message)
        return fail(curl_text(CURLE_WEIRD_SERVER_REPLY, ec.message()));
      return fail(curl_text(CURLE_RECV_ERROR, "Recv failure: " + ec.message()));
    }
    unsigned status = parser_->get().result_int();
    if (status >= 100 && status < 200 && status != 101) {
      // An interim answer; the final one follows. The next head is read from
      // the loop, not from here: heads that are all buffered already would
      // otherwise nest one call per head until the stack runs out.
      asio::post(conn_->sock.get_executor(), [self = shared_from_this()] {
        if (!self->cancelled_) self->read_head();
      });
      return;
    }
    head_time_ = gateway_clock().steady();
    // A body of announced length is given its room among the held answers
    // now, or refused before any of it is read.
    bool body_follows = req_.method != "HEAD" && status != 204 && status != 304;
    if (auto length = parser_->content_length(); body_follows && length && !held_.reserve(*length))
      return refuse(false, true);
    // A socket that the read bringing the head took empty is waited for
    // rather than read again.
    read_http(
        conn_->sock, conn_->buf, *parser_, ReadUntil::message,
        [self = shared_from_this()](const beast::error_code& bec) {
          if (self->cancelled_) return;
          self->on_message(bec);
        },
        conn_->side);
  }

  void on_message(const beast::error_code& ec) {
    // The connection closes with the answer unread: nothing on it can be
    // told apart from the next answer any more.
    if (ec == http::error::body_limit || ec == asio::error::no_buffer_space)
      return refuse(ec == http::error::body_limit, true);
    bool whole = !ec;
    auto& m = parser_->get();
    unsigned status = m.result_int();
    // A connection that switched protocols is no HTTP connection any more,
    // nor is one that a CONNECT may have made a tunnel. One that brought more
    // than its answer framed was read otherwise by the upstream than by us:
    // what follows would be taken for the answer to the next request.
    std::shared_ptr<Conn> c = std::move(conn_);
    c->side.held = nullptr;
    bool keep = whole && status != 101 && req_.method != "CONNECT" && m.keep_alive() &&
                !parser_->need_eof() && c->buf.size() == 0 && (c->side.drained || nothing_more(*c));
    if (keep) {
      pool_.put(std::move(c));
    } else {
      boost::system::error_code ec;
      c->sock.close(ec);
    }
    if (is_redirect(status) && m.find(http::field::location) != m.end()) {
      if (!whole)
        return fail(curl_text(CURLE_RECV_ERROR, "Recv failure: the redirect's body broke off"));
      if (follow(status, std::string(m[http::field::location]))) return;
    }
    UpstreamReply reply;
    reply.head_received = true;
    reply.status = static_cast<uint16_t>(status);
    reply.reason = std::string(m.reason());
    HeaderList lines;
    for (const auto& f : m)
      lines.emplace_back(std::string(f.name_string()), std::string(f.value()));
    reply.headers = group_by_name(std::move(lines));
    reply.head_time = head_time_;
    if (whole) {
      reply.body = std::move(m.body());
      reply.held = std::move(held_);
    } else {
      reply.body_failed = true;
    }
    parser_.reset();
    complete(std::move(reply));
  }

  // The gateway's own refusal of the answer: past the bound on one answer, or
  // past what all answers together may hold.
  void refuse(bool too_large, bool after_head) {
    UpstreamReply reply;
    reply.refusal = too_large ? AnswerRefusal::too_large : AnswerRefusal::budget;
    reply.refused_after_head = after_head;
    if (after_head) {
      reply.status = static_cast<uint16_t>(parser_->get().result_int());
      reply.head_time = head_time_;
    }
    fail(too_large ? reply_too_large_text(opts_.max_reply_bytes)
                   : answers_held_text(opts_.held ? opts_.held->budget() : 0),
         std::move(reply));
  }

  // Follows one redirect as curl does: POST becomes GET after 301 and 302,
  // everything but HEAD after 303; the Authorization and Cookie headers go only
  // to the origin (scheme, host and port) of the first request. Returns false
  // when the reply is to be relayed as it is.
  bool follow(unsigned status, const std::string& location) {
    std::string current = "http://" + cur_.host_header + cur_.target;
    auto base = boost::urls::parse_uri(current);
    auto ref = boost::urls::parse_uri_reference(location);
    if (!base || !ref) return false;
    boost::urls::url next;
    if (!boost::urls::resolve(*base, *ref, next)) return false;
    std::string scheme(next.scheme());
    if (!iequals(scheme, "http") && !iequals(scheme, "https")) {
      fail(curl_text(CURLE_UNSUPPORTED_PROTOCOL,
                     "Protocol \"" + scheme + "\" not supported or disabled in libcurl"));
      return true;
    }
    if (redirects_ >= opts_.max_redirects) {
      fail(curl_text(CURLE_TOO_MANY_REDIRECTS,
                     "Maximum (" + std::to_string(opts_.max_redirects) + ") redirects followed"));
      return true;
    }
    ++redirects_;
    // The redirect's own body is dropped, and its share with it.
    held_.reset();
    next.remove_fragment();
    std::string next_url(next.buffer());

    bool to_get = (req_.method == "POST" && (status == 301 || status == 302)) ||
                  (status == 303 && req_.method != "GET" && req_.method != "HEAD");
    if (to_get) {
      req_.method = "GET";
      req_.has_body = false;
      req_.body.clear();
    }
    std::optional<Target> t = parse_direct(next_url);
    bool same_origin = t && iequals(t->key, first_.key);
    // The first redirect keeps the caller's headers aside; every later request
    // of the chain is built from them.
    if (!kept_original_) {
      original_headers_ = std::move(req_.headers);
      kept_original_ = true;
    }
    req_.headers.clear();
    for (const auto& [n, v] : original_headers_) {
      if (!same_origin && (iequals(n, "authorization") || iequals(n, "cookie"))) continue;
      if (to_get && (iequals(n, "content-length") || iequals(n, "transfer-encoding"))) continue;
      req_.headers.emplace_back(n, v);
    }
    if (t && !proxy_in_environment()) {
      cur_ = std::move(*t);
      retried_ = false;
      begin();
      return true;
    }
    // Off the direct road (https, a proxy, an unusual address): curl takes the
    // rest of the chain with what is left of the redirects.
    UpstreamRequest rest = std::move(req_);
    rest.url = std::move(next_url);
    Options o = opts_;
    o.max_redirects = opts_.max_redirects - redirects_;
    inner_ = start_curl(std::move(rest), o, [self = shared_from_this()](UpstreamReply reply) {
      self->inner_.reset();
      self->complete(std::move(reply));
    });
    return true;
  }

  void fail(std::string text, UpstreamReply reply = {}) {
    if (conn_) {
      boost::system::error_code ec;
      conn_->side.held = nullptr;
      conn_->sock.close(ec);
      conn_.reset();
    }
    parser_.reset();
    held_.reset();
    reply.error = std::move(text);
    complete(std::move(reply));
  }

  void complete(UpstreamReply reply) {
    reply.request_body_size = body_size_;
    if (starting_) {
      // Never inside the caller's own call to start the exchange.
      asio::post(pool_.io(), [self = shared_from_this(), reply = std::move(reply)]() mutable {
        self->complete(std::move(reply));
      });
      return;
    }
    auto d = std::move(done_);
    done_ = nullptr;
    if (d) d(std::move(reply));
  }

  Pool& pool_;
  UpstreamRequest req_;
  Options opts_;
  std::function<void(UpstreamReply)> done_;
  Target first_;
  Target cur_;
  HeaderList original_headers_;
  bool kept_original_ = false;
  uint64_t body_size_ = 0;
  long redirects_ = 0;
  std::string head_;
  std::string chunk_head_;
  std::string chunk_tail_;
  bool send_body_ = false;
  bool chunked_ = false;
  std::optional<http::response_parser<http::string_body>> parser_;
  std::shared_ptr<Conn> conn_;
  std::optional<tcp::resolver> resolver_;
  std::vector<tcp::endpoint> endpoints_;
  size_t next_endpoint_ = 0;
  std::chrono::steady_clock::time_point connect_start_{};
  std::chrono::steady_clock::time_point head_time_{};
  std::shared_ptr<UpstreamExchange> inner_;
  // What this exchange's answer holds of the held answers' budget.
  HeldShare held_;
  bool reused_ = false;
  bool retried_ = false;
  bool cancelled_ = false;

 public:
  bool starting_ = false;
};

}  // namespace

bool direct_capable(std::string_view url) {
  return parse_direct(url).has_value() && !proxy_in_environment();
}

std::shared_ptr<UpstreamExchange> start_direct(UpstreamRequest request, const Options& options,
                                               std::function<void(UpstreamReply)> done) {
  Pool* pool = loop_pool();
  if (!pool) throw std::logic_error("gateway exchange started outside a gateway loop");
  std::optional<Target> t = parse_direct(request.url);
  if (!t) return start_curl(std::move(request), options, std::move(done));
  auto ex =
      std::make_shared<Direct>(*pool, std::move(request), options, std::move(done), std::move(*t));
  ex->starting_ = true;
  ex->begin();
  ex->starting_ = false;
  return ex;
}

}  // namespace tarnwick::upstream
