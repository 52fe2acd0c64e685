/*
 * Runs a small HTTP server in the test process so that tests can script replies and inspect what
 * clients sent. One thread runs the io_context and only accepts; each connection then gets its own
 * thread, which loops in serve with blocking reads: take a request, record it, call the handler,
 * write the reply through answer. The recorded requests, the handler and the connection list are
 * shared under one mutex, and a condition variable wakes both tests waiting for requests and
 * replies that are stalling. Teardown depends on its order: flag, sockets, acceptor, then joins.
 */
#include "support/http_standin.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "common/http.h"

namespace tarnwick::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Returns the first match in arrival order, so a repeated header yields its earliest value. A
// header sent with an empty value gives an empty string, not nullopt.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return std::nullopt;
}

// An empty body still adds one empty piece, which answer declares as Content-Length 0.
StandInReply StandInReply::text(int status, std::string body, std::string content_type) {
  StandInReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body_pieces.emplace_back(std::move(body), std::chrono::milliseconds(0));
  return r;
}

StandInReply StandInReply::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

// There are no body pieces, so answer declares a length of 0 and the client need not wait for the
// connection to close.
StandInReply StandInReply::redirect(int status, std::string location) {
  StandInReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

namespace {

// Header lines of a raw head, in order: the name as written, the value after
// the colon with only the blanks before it dropped.
std::vector<std::pair<std::string, std::string>> raw_fields(std::string_view head) {
  // For "GET / HTTP/1.1", "A:  b " and a blank line this gives one pair, "A" and "b " with the
  // trailing blank kept. A line with no colon is left out.
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = head.find("\r\n");  // skip the request line
  while (pos != std::string_view::npos) {
    pos += 2;
    size_t end = head.find("\r\n", pos);
    // Two line ends in a row mark the end of the head.
    if (end == std::string_view::npos || end == pos) break;
    std::string_view line = head.substr(pos, end - pos);
    // A continuation belongs to the field before it and is appended with its leading blank.
    if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
      out.back().second += std::string(line);  // obsolete line folding
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = end;
  }
  return out;
}

}  // namespace

// The mutex mu guards handler, recorded, connections, stopping, the list of connections and each
// fd in it. The port is written once, before the accept thread starts, and so is read without the
// lock.
struct HttpStandIn::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mu;
  std::condition_variable cv;  // new request recorded, or stopping
  std::function<StandInReply(const RecordedRequest&)> handler;
  std::vector<RecordedRequest> recorded;
  size_t connections = 0;
  bool stopping = false;
  // An entry stays in the list after its connection ends, because the destructor still has to join
  // the thread. An fd of -1 means the socket is no longer open to be shut down.
  struct Conn {
    std::thread thread;
    int fd = -1;
  };
  std::list<Conn> conns;

  // Sleeps that end early when the stand-in is torn down, so a test that
  // scripted a long stall does not hold its destructor.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu);
    // True when the whole delay passed, false when teardown cut it short. New requests also signal
    // cv, so the predicate is what keeps them from ending a stall.
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Each accepted connection arms the next accept. Doing that with mu held cannot deadlock, since
  // asio never runs a completion handler from inside the call that starts the operation.
  void start_accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
      if (ec) return;
      std::lock_guard<std::mutex> lock(mu);
      if (stopping) return;
      ++connections;
      conns.emplace_back();
      Conn& c = conns.back();
      // The descriptor is noted before the socket moves into its thread. That thread needs mu to
      // clear the fd, so it cannot do so before this entry is complete.
      c.fd = sock.native_handle();
      c.thread = std::thread([this, s = std::move(sock)]() mutable { serve(std::move(s)); });
      start_accept();
    });
  }

  // Reports a failed write, such as one to a client that has gone, as false instead of throwing on
  // a connection thread.
  static bool write_all(tcp::socket& s, std::string_view data) {
    beast::error_code ec;
    asio::write(s, asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }

  void serve(tcp::socket sock) {
    // The buffer outlives each request, so bytes of a following request that arrived early are
    // kept for the next round.
    beast::flat_buffer buf;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      // Lifts Beast's default limits so that large uploads and long headers reach the test; a head
      // may be up to 1,048,576 bytes.
      parser.body_limit(boost::none);
      parser.header_limit(1 << 20);
      beast::error_code ec;
      // The head's raw bytes stay in the buffer for the parser; they are kept
      // for recording because the parser trims values, and a test must see
      // exactly what a client sent (a trailing blank included).
      size_t head_len = 0;
      for (;;) {
        std::string_view have(static_cast<const char*>(buf.data().data()), buf.size());
        if (auto at = have.find("\r\n\r\n"); at != std::string_view::npos) {
          // The four bytes of the blank line belong to the head: in "GET / HTTP/1.1" plus a blank
          // line the match is at 14 and head_len is 18.
          head_len = at + 4;
          break;
        }
        size_t n = sock.read_some(buf.prepare(65536), ec);
        if (ec) break;
        buf.commit(n);
      }
      // A client that closes between two requests ends up here, which is the usual end of a
      // kept-open connection.
      if (ec) break;
      // Copied before parsing, because read_header consumes these bytes from the buffer.
      std::string raw_head(static_cast<const char*>(buf.data().data()), head_len);
      bhttp::read_header(sock, buf, parser, ec);
      if (ec) break;
      auto expect = parser.get()[bhttp::field::expect];
      // Must go out before the body is read: a client that sent this header may hold its body back
      // until it sees the interim reply.
      if (beast::iequals(expect, "100-continue")) write_all(sock, "HTTP/1.1 100 Continue\r\n\r\n");
      if (!parser.is_done()) bhttp::read(sock, buf, parser, ec);
      if (ec) break;
      const auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      rec.headers = raw_fields(raw_head);
      rec.body = req.body();
      std::function<StandInReply(const RecordedRequest&)> h;
      {
        // The request is recorded before the handler runs, so a waiting test can wake before the
        // reply is sent. The handler is copied and called without the lock, so it may itself call
        // requests or set_handler.
        std::lock_guard<std::mutex> lock(mu);
        recorded.push_back(rec);
        h = handler;
      }
      cv.notify_all();
      StandInReply reply;
      try {
        reply = h ? h(rec) : StandInReply::text(200, "ok");
      } catch (const std::exception& e) {
        // A failing test handler must fail the test, not end the process.
        reply = StandInReply::text(500, std::string("stand-in handler threw: ") + e.what());
      }
      // The connection stays open only if the reply was written whole, the client allows it and
      // the scripted headers do not say close.
      bool keep = answer(sock, rec, reply) && req.keep_alive();
      for (const auto& [k, v] : reply.headers)
        if (beast::iequals(k, "Connection") && beast::iequals(v, "close")) keep = false;
      if (!keep) break;
    }
    beast::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    std::lock_guard<std::mutex> lock(mu);
    // Clearing the fd under the lock before closing keeps the destructor from shutting down a
    // descriptor number the system has since reused.
    for (auto& c : conns)
      if (c.fd == sock.native_handle()) c.fd = -1;
    sock.close(ignored);
  }

  // Answers one request; false when the connection must close afterwards.
  bool answer(tcp::socket& sock, const RecordedRequest& rec, const StandInReply& r) {
    if (r.stall_before_head.count() > 0 && !pause(r.stall_before_head)) return false;
    if (r.close_without_reply) return false;
    if (r.raw_response) {
      write_all(sock, *r.raw_response);
      return false;
    }
    std::string reason = http_reason_phrase(r.status);
    if (reason.front() == '<') reason = "Unknown";
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\n";
    bool has_length = false, has_te = false;
    for (const auto& [k, v] : r.headers) {
      head += k + ": " + v + "\r\n";
      if (beast::iequals(k, "Content-Length")) has_length = true;
      if (beast::iequals(k, "Transfer-Encoding")) has_te = true;
    }
    // Pieces of 3 and 4 bytes declare 7; with close_mid_body they declare 107, so the client is
    // left waiting for 100 bytes.
    size_t total = 0;
    for (const auto& p : r.body_pieces) total += p.first.size();
    const bool no_body_status =
        (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304;
    if (r.chunked) {
      if (!has_te) head += "Transfer-Encoding: chunked\r\n";
    } else if (!has_length && !no_body_status) {
      // A cut body must be detectably short, so it declares more than it sends.
      head += "Content-Length: " + std::to_string(total + (r.close_mid_body ? 100 : 0)) + "\r\n";
    }
    head += "\r\n";
    if (!write_all(sock, head)) return false;
    // A HEAD reply keeps the declared length but carries no body; writing one would be read as the
    // start of the next reply.
    if (rec.method == "HEAD") return !r.close_mid_body;
    for (const auto& [piece, delay] : r.body_pieces) {
      if (delay.count() > 0 && !pause(delay)) return false;
      if (r.chunked) {
        if (piece.empty()) continue;  // an empty chunk would end the body
        char size[32];
        // Chunk sizes are hexadecimal: a piece of 26 bytes is preceded by "1a".
        snprintf(size, sizeof size, "%zx\r\n", piece.size());
        if (!write_all(sock, std::string(size) + piece + "\r\n")) return false;
      } else if (!write_all(sock, piece)) {
        return false;
      }
    }
    if (r.close_mid_body) return false;
    if (r.chunked && !write_all(sock, "0\r\n\r\n")) return false;
    return true;
  }
};

// Binding to port 0 lets the system choose, so the port is read back after bind. The first accept
// is queued before the thread starts, because run returns at once when there is no work.
HttpStandIn::HttpStandIn() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->start_accept();
  impl_->accept_thread = std::thread([this] { impl_->io.run(); });
}

// The acceptor is closed on its own thread, which aborts the pending accept and lets run return.
// Joining that thread first means the list can no longer grow while the connection threads are
// joined. A handler that is still running is waited for.
HttpStandIn::~HttpStandIn() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
    // Unblocks connection threads waiting in a read for the next request.
    for (auto& c : impl_->conns)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }
  impl_->cv.notify_all();
  asio::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  impl_->accept_thread.join();
  for (auto& c : impl_->conns)
    if (c.thread.joinable()) c.thread.join();
}

uint16_t HttpStandIn::port() const { return impl_->port; }

std::string HttpStandIn::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void HttpStandIn::set_handler(std::function<StandInReply(const RecordedRequest&)> handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> HttpStandIn::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->recorded;
}

size_t HttpStandIn::request_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->recorded.size();
}

size_t HttpStandIn::connection_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->connections;
}

// Counts every request since construction, including those recorded before the call, as the list
// never shrinks.
bool HttpStandIn::wait_for_requests(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->recorded.size() >= n; });
}

uint16_t unused_loopback_port() {
  // Bound but never listening: connections are refused, and holding the
  // socket for the life of the process keeps anyone else from taking the port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    // Failure is reported as port 1 rather than by an exception.
    return 1;
  }
  return ntohs(a.sin_port);
}

}  // namespace tarnwick::test
