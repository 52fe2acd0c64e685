#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "gateway/gateway_loops.h"
#include "gateway/socket_bytes.h"
#include "gateway/upstream_internal.h"

namespace tarnwick::upstream {

namespace asio = boost::asio;

namespace {

// What the header and body callbacks collect for one transfer.
struct Transfer {
  // The bound on what the transfer reads, and what curl has handed over of
  // it so far: every head line (interim heads, followed redirects and
  // trailers included) and every body byte.
  uint64_t max_bytes = kMaxUpstreamReplyBytes;
  uint64_t handed = 0;
  bool too_large = false;
  // A final head announced a length past the bound: it is refused once it has
  // come whole, as on the direct road.
  bool length_too_large = false;
  // Or one the held answers have no room for.
  bool length_unheld = false;
  // The held answers' budget had no room for more of this one.
  bool held_full = false;
  HeldShare held;
  bool head_request = false;
  bool in_head = false;
  int status = 0;
  std::string reason;
  HeaderList lines;  // of the current head, in arrival order
  int heads_completed = 0;
  std::chrono::steady_clock::time_point head_time{};
  std::string body;
};

// Counts what curl hands over against the bound; false once it is passed,
// which the callbacks turn into the end of the transfer.
bool take(Transfer* t, size_t len) {
  t->handed += len;
  if (t->handed > t->max_bytes) {
    t->too_large = true;
  } else if (!t->held.add(len)) {
    t->held_full = true;
  }
  return !t->too_large && !t->held_full;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!take(t, len)) return 0;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new head: after a 1xx reply or a followed redirect only the last one
    // counts, and so does only its body.
    t->in_head = true;
    t->lines.clear();
    t->body.clear();
    t->held.reset();
    t->length_too_large = false;
    t->length_unheld = false;
    t->reason.clear();
    t->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t i = 0;
      int code = 0;
      while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9')
        code = code * 10 + (rest[i++] - '0');
      t->status = code;
      t->reason = std::string(trim_head_line(rest.substr(i)));
    }
    return len;
  }
  if (!t->in_head) return len;  // trailers after a chunked body are not relayed
  if (line == "\r\n" || line == "\n") {
    t->in_head = false;
    if (t->status >= 200) {
      ++t->heads_completed;
      t->head_time = gateway_clock().steady();
    }
    if (t->length_too_large || t->length_unheld) {
      if (t->length_too_large) t->too_large = true;
      if (t->length_unheld) t->held_full = true;
      return 0;
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->lines.empty()) {
    // An obsolete folded line continues the previous value.
    std::string_view more = trim_head_line(line);
    if (!more.empty()) {
      auto& v = t->lines.back().second;
      if (!v.empty()) v += ' ';
      v.append(more);
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim_head_line(line.substr(colon + 1));
  // The whole body is held in memory: one allocation of its announced size
  // instead of a string that doubles its way there. A size past the bound
  // ends the transfer at the end of the head, before any of the body is read. The answer to a HEAD,
  // a 204 and a 304 announce a body that does not follow.
  bool body_follows = !t->head_request && t->status != 204 && t->status != 304;
  if (t->status >= 200 && body_follows && iequals(name, "content-length")) {
    uint64_t n = 0;
    bool digits = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9' || n > (uint64_t{1} << 40)) {
        digits = false;
        break;
      }
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (digits && n > t->max_bytes) t->length_too_large = true;
    // Its room among the held answers is taken now; without it the answer
    // is refused once its head is whole, before any of the body is read.
    if (digits && !t->length_too_large && !t->held.reserve(n)) t->length_unheld = true;
    if (digits && !t->length_too_large && !t->length_unheld)
      t->body.reserve(static_cast<size_t>(n));
  }
  t->lines.emplace_back(std::string(name), std::string(value));
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!take(t, size * n)) return 0;
  t->body.append(data, size * n);
  return size * n;
}

// DNS answers and TLS sessions are shared by every loop; connections stay with
// the loop that opened them (curl's connection cache is not safe to share
// between threads).
struct Share {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<Share*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) self->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<Share*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) self->locks[data].unlock();
  }
};

// Both ends of a connection, as curl names them to its pre-request callback.
struct Endpoints {
  std::string peer_ip;
  int peer_port = 0;
  std::string local_ip;
  int local_port = 0;
  bool operator==(const Endpoints&) const = default;
};

bool address_text(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    if (!::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return false;
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    if (!::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return false;
    port = ntohs(v6.sin6_port);
  } else {
    return false;
  }
  ip = text;
  return true;
}

std::optional<Endpoints> socket_endpoints(int fd) {
  sockaddr_storage peer{}, local{};
  socklen_t pl = sizeof peer, ll = sizeof local;
  Endpoints e;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
      !address_text(peer, e.peer_ip, e.peer_port) || !address_text(local, e.local_ip, e.local_port))
    return std::nullopt;
  return e;
}

CURLSH* shared_handle() {
  static Share* s = new Share();  // never destroyed, like the loops
  return s->share;
}

class Multi;

class Exchange final : public UpstreamExchange, public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(Multi& m, UpstreamRequest r, std::function<void(UpstreamReply)> d)
      : multi(m), req(std::move(r)), done(std::move(d)) {}
  ~Exchange() override;
  void cancel() override;
  // Hands the reply to `done` once; nothing after a cancel.
  void complete(UpstreamReply reply);
  void finish(CURLcode rc);
  void detach_easy();
  // The transfer's connection, as curl asks to watch it: what it had received
  // before is not part of this answer.
  void note_socket(curl_socket_t fd);
  // Whether the connection received more than the bound since then. curl
  // decodes a chunked body before any callback sees it, so the chunks' framing
  // and extensions are counted here alone.
  bool over_wire_bound();

  Multi& multi;
  UpstreamRequest req;
  std::function<void(UpstreamReply)> done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  bool in_multi = false;
  curl_socket_t wire_fd = CURL_SOCKET_BAD;
  uint64_t wire_base = 0;
  uint64_t id = 0;
  uint64_t held_budget = 0;
};

// One curl multi handle per loop, driven by the loop's reactor: curl says which
// sockets it waits on and when its next time-out falls, and the loop calls it
// back on readiness. Used only from its own loop thread.
class Multi {
 public:
  explicit Multi(asio::io_context& io) : io_(io), timer_(io) {
    multi_ = curl_multi_init();
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Multi::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Multi::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // Idle connections kept for reuse; the default (four per handle added)
    // would close them as soon as a burst is over.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1024L);
  }

  bool ok() const { return multi_ != nullptr; }
  asio::io_context& io() { return io_; }

  CURL* acquire_easy() {
    if (!idle_.empty()) {
      CURL* h = idle_.back();
      idle_.pop_back();
      curl_easy_reset(h);
      return h;
    }
    CURL* h = curl_easy_init();
    if (h) {
      if (CURLSH* s = shared_handle()) curl_easy_setopt(h, CURLOPT_SHARE, s);
    }
    return h;
  }
  void release_easy(CURL* h) {
    if (idle_.size() < 4096) {
      idle_.push_back(h);
    } else {
      curl_easy_cleanup(h);
    }
  }

  uint64_t next_id() { return ++exchanges_; }

  // The socket of the cached connection curl took for exchange `id`, by its
  // addresses: curl names no socket before the request goes out on it.
  curl_socket_t cached_socket(uint64_t id, const Endpoints& want) {
    for (auto& [fd, w] : watches_) {
      if (w->borrowed || w->closed || w->user == 0 || w->user == id) continue;
      if (!w->ends) w->ends = socket_endpoints(fd);
      if (w->ends && *w->ends == want) return fd;
    }
    return CURL_SOCKET_BAD;
  }

  bool add(const std::shared_ptr<Exchange>& ex) {
    if (curl_multi_add_handle(multi_, ex->easy) != CURLM_OK) return false;
    ex->in_multi = true;
    active_[ex->easy] = ex;
    return true;
  }

  void remove(Exchange& ex) {
    if (!ex.in_multi) return;
    ex.in_multi = false;
    curl_multi_remove_handle(multi_, ex.easy);
    active_.erase(ex.easy);
  }

  static void setup_socket_hooks(CURL* h, Multi* m) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Multi::open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, m);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &Multi::close_socket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, m);
  }

 private:
  struct Watch {
    explicit Watch(asio::io_context& io) : d(io) {}
    asio::posix::stream_descriptor d;
    int fd = -1;
    int want = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
    // Readiness came while curl did not ask for it; the reactor reports edges,
    // so the next wish to read must not wait for another one.
    bool missed_read = false;
    bool closed = false;
    // Watched through a duplicate of a descriptor curl opened itself.
    bool borrowed = false;
    // The exchange that asked for the socket last (Exchange::id); 0 for none.
    uint64_t user = 0;
    std::optional<Endpoints> ends;  // once connected
  };

  // Every descriptor of the program is close-on-exec, curl's sockets too; and
  // each one is registered with this loop's reactor as it is made.
  static curl_socket_t open_socket(void* user, curlsocktype, struct curl_sockaddr* addr) {
    auto* self = static_cast<Multi*>(user);
    int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    auto w = std::make_shared<Watch>(self->io_);
    boost::system::error_code ec;
    w->d.assign(fd, ec);
    if (ec) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    w->fd = fd;
    auto& slot = self->watches_[fd];
    if (slot && slot->borrowed) {
      slot->closed = true;
    } else if (slot) {
      // The number was freed behind our back (a close curl made without the
      // hook): the old watch must not close the new socket.
      slot->closed = true;
      slot->d.release();
    }
    slot = std::move(w);
    return fd;
  }

  static int close_socket(void* user, curl_socket_t fd) {
    auto* self = static_cast<Multi*>(user);
    auto it = self->watches_.find(fd);
    if (it != self->watches_.end()) {
      it->second->closed = true;
      if (!it->second->borrowed) it->second->d.release();  // curl's own close follows
      self->watches_.erase(it);
    }
    return ::close(fd);
  }

  static int on_socket(CURL* easy, curl_socket_t s, int what, void* user, void*) {
    auto* self = static_cast<Multi*>(user);
    uint64_t asked_by = 0;
    if (what != CURL_POLL_REMOVE) {
      if (auto ex = self->active_.find(easy); ex != self->active_.end()) {
        ex->second->note_socket(s);
        asked_by = ex->second->id;
      }
    }
    auto it = self->watches_.find(s);
    if (it == self->watches_.end()) {
      // A descriptor curl made without the hook, such as the one its resolver
      // thread signals on: watched through a duplicate, which goes as soon as
      // curl lets go of it.
      if (what == CURL_POLL_REMOVE) return 0;
      int dup = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
      if (dup < 0) return 0;
      auto w = std::make_shared<Watch>(self->io_);
      boost::system::error_code ec;
      w->d.assign(dup, ec);
      if (ec) {
        ::close(dup);
        return 0;
      }
      w->fd = s;
      w->borrowed = true;
      it = self->watches_.emplace(s, std::move(w)).first;
    }
    auto w = it->second;
    if (asked_by) w->user = asked_by;
    w->want = what == CURL_POLL_REMOVE ? 0 : what;
    if (w->borrowed && w->want == 0) {
      w->closed = true;
      self->watches_.erase(it);  // closes the duplicate only
      return 0;
    }
    self->arm(w);
    return 0;
  }

  void arm(const std::shared_ptr<Watch>& w) {
    if ((w->want & CURL_POLL_IN) && w->missed_read) {
      w->missed_read = false;
      asio::post(io_, [this, w] {
        if (!w->closed && (w->want & CURL_POLL_IN)) act(w->fd, CURL_CSELECT_IN);
        if (!w->closed) arm(w);
      });
      return;
    }
    if ((w->want & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->d.async_wait(asio::posix::descriptor_base::wait_read,
                      [this, w](const boost::system::error_code& ec) {
                        w->reading = false;
                        if (ec || w->closed) return;
                        if (!(w->want & CURL_POLL_IN)) {
                          w->missed_read = true;
                          return;
                        }
                        act(w->fd, CURL_CSELECT_IN);
                        if (!w->closed) arm(w);
                      });
    }
    if ((w->want & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->d.async_wait(asio::posix::descriptor_base::wait_write,
                      [this, w](const boost::system::error_code& ec) {
                        w->writing = false;
                        if (ec || w->closed || !(w->want & CURL_POLL_OUT)) return;
                        act(w->fd, CURL_CSELECT_OUT);
                        if (!w->closed) arm(w);
                      });
    }
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Multi*>(user);
    uint64_t gen = ++self->timer_gen_;
    if (timeout_ms < 0) return 0;  // a pending wake-up is left to find itself stale
    if (timeout_ms == 0) {
      // Not from inside curl's callback: on the next turn of the loop.
      asio::post(self->io_, [self, gen] {
        if (gen == self->timer_gen_) self->act(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    }
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait([self, gen](const boost::system::error_code& ec) {
      if (!ec && gen == self->timer_gen_) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void act(curl_socket_t s, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, s, events, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      std::shared_ptr<Exchange> ex = std::move(it->second);
      CURLcode rc = msg->data.result;
      remove(*ex);  // invalidates msg
      ex->finish(rc);
    }
  }

  asio::io_context& io_;
  CURLM* multi_ = nullptr;
  asio::steady_timer timer_;
  uint64_t timer_gen_ = 0;
  std::vector<CURL*> idle_;
  std::unordered_map<CURL*, std::shared_ptr<Exchange>> active_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  uint64_t exchanges_ = 0;
};

Multi* loop_multi() {
  // One per loop thread, made on its first exchange and never destroyed.
  thread_local Multi* m = nullptr;
  if (!m) {
    GatewayLoop* loop = current_gateway_loop();
    if (!loop) return nullptr;
    m = new Multi(loop->io);
  }
  return m;
}

Exchange::~Exchange() { detach_easy(); }

void Exchange::note_socket(curl_socket_t fd) {
  if (fd == wire_fd) return;
  // Not a TCP socket (the resolver's wake-up pair): nothing to count on it.
  std::optional<uint64_t> now = tcp_bytes_received(fd);
  if (!now) return;
  wire_fd = fd;
  wire_base = *now;
}

bool Exchange::over_wire_bound() {
  if (wire_fd == CURL_SOCKET_BAD) return false;
  std::optional<uint64_t> now = tcp_bytes_received(wire_fd);
  if (!now || *now - wire_base <= t.max_bytes) return false;
  t.too_large = true;
  return true;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->over_wire_bound() ? 1 : 0;
}

// curl takes a cached connection that holds unread bytes for a live one, and
// would read those bytes (a late second answer, say) as the answer to the
// request it sends next. Right before that request goes out, such a
// connection is shut down: the send fails, and curl sends the request again on
// a new connection, as it does for any cached connection that died.
int on_prereq(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) {
  auto* ex = static_cast<Exchange*>(user);
  // A connection this exchange made itself was asked for while it connected.
  if (ex->wire_fd != CURL_SOCKET_BAD) return CURL_PREREQFUNC_OK;
  curl_socket_t fd =
      ex->multi.cached_socket(ex->id, Endpoints{peer_ip, peer_port, local_ip, local_port});
  if (fd == CURL_SOCKET_BAD) return CURL_PREREQFUNC_OK;
  char b;
  ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) ::shutdown(fd, SHUT_RDWR);
  return CURL_PREREQFUNC_OK;
}

void Exchange::detach_easy() {
  if (!easy) return;
  multi.remove(*this);
  // Nothing that points into this exchange may stay on a pooled handle.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, nullptr);
  multi.release_easy(easy);
  easy = nullptr;
  curl_slist_free_all(headers);
  headers = nullptr;
}

void Exchange::cancel() {
  done = nullptr;
  detach_easy();
  std::string().swap(t.body);
  t.held.reset();
}

void Exchange::complete(UpstreamReply reply) {
  auto d = std::move(done);
  done = nullptr;
  if (d) d(std::move(reply));
}

void Exchange::finish(CURLcode rc) {
  UpstreamReply reply;
  long redirects = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  std::string err = errbuf;
  reply.request_body_size = req.body.size();
  detach_easy();
  // The request body is not needed any more; it goes before the reply is
  // relayed, so a large exchange holds the two bodies only while it must.
  std::string().swap(req.body);

  // A head that curl went on to follow is not the final one: the final head is
  // there only when more heads completed than redirects were followed.
  bool final_head = t.heads_completed > redirects && rc != CURLE_TOO_MANY_REDIRECTS;
  if (t.too_large || t.held_full) {
    // Whatever came of it is dropped; curl has closed the connection.
    std::string().swap(t.body);
    t.held.reset();
    reply.refusal = t.too_large ? AnswerRefusal::too_large : AnswerRefusal::budget;
    reply.error = t.too_large ? reply_too_large_text(t.max_bytes) : answers_held_text(held_budget);
    reply.refused_after_head = final_head;
    if (final_head) {
      reply.status = static_cast<uint16_t>(t.status);
      reply.head_time = t.head_time;
    }
  } else if (final_head) {
    reply.head_received = true;
    reply.status = static_cast<uint16_t>(t.status);
    reply.reason = std::move(t.reason);
    reply.headers = group_by_name(std::move(t.lines));
    reply.head_time = t.head_time;
    if (rc == CURLE_OK) {
      reply.body = std::move(t.body);
      reply.held = std::move(t.held);
    } else {
      reply.body_failed = true;
    }
  } else {
    if (rc == CURLE_OK) rc = CURLE_WEIRD_SERVER_REPLY;
    reply.error = curl_easy_strerror(rc);
    if (!err.empty() && reply.error != err) reply.error += ": " + err;
  }
  complete(std::move(reply));
}

void fail_later(const std::shared_ptr<Exchange>& ex, asio::io_context& io, std::string error) {
  asio::post(io, [ex, error = std::move(error)]() mutable {
    UpstreamReply reply;
    reply.error = std::move(error);
    ex->complete(std::move(reply));
  });
}

}  // namespace

std::shared_ptr<UpstreamExchange> start_curl(UpstreamRequest request, const Options& options,
                                             std::function<void(UpstreamReply)> done) {
  Multi* m = loop_multi();
  if (!m) throw std::logic_error("gateway exchange started outside a gateway loop");
  auto ex = std::make_shared<Exchange>(*m, std::move(request), std::move(done));
  const UpstreamRequest& req = ex->req;
  // The caller's URL is never completed with a guessed scheme.
  if (!istarts_with(req.url, "http://") && !istarts_with(req.url, "https://")) {
    fail_later(ex, m->io(),
               std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) +
                   ": upstream URL must begin with http:// or https://");
    return ex;
  }
  if (!m->ok() || !(ex->easy = m->acquire_easy())) {
    fail_later(ex, m->io(), curl_easy_strerror(CURLE_FAILED_INIT));
    return ex;
  }
  CURL* h = ex->easy;

  const bool is_head = req.method == "HEAD";
  const bool send_body = !is_head && (req.has_body || req.method == "POST");
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers) {
    // A request that goes without its body goes without its framing too.
    if (!send_body && is_body_framing(name)) continue;
    // curl frames the body it sends by the size it is given, and a redirect
    // that turns the request into a GET drops that length with the body; the
    // caller's own Content-Length would go up on the GET all the same.
    if (iequals(name, "content-length")) continue;
    // "Name:" with nothing after it would make curl drop the header; "Name;"
    // is its way of sending an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // curl would add a form Content-Type to a body and an Expect to a large one;
  // the upstream gets neither unless the caller sent them.
  if (send_body && !has_header(req.headers, "content-type"))
    headers = curl_slist_append(headers, "Content-Type:");
  if (!has_header(req.headers, "expect")) headers = curl_slist_append(headers, "Expect:");
  ex->headers = headers;

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // What follows a CONNECT's answer may be a tunnel's bytes, never the next
  // answer.
  if (req.method == "CONNECT") curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024L);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  Multi::setup_socket_hooks(h, m);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex->errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex->t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex->t);
  ex->t.max_bytes = options.max_reply_bytes;
  ex->t.held = HeldShare(options.held);
  ex->held_budget = options.held ? options.held->budget() : 0;
  ex->t.head_request = is_head;
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, ex.get());
  ex->id = m->next_id();
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, ex.get());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());

  if (is_head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (send_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  if (!m->add(ex)) {
    ex->detach_easy();
    fail_later(ex, m->io(), curl_easy_strerror(CURLE_FAILED_INIT));
  }
  return ex;
}

}  // namespace tarnwick::upstream
