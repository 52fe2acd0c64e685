// Helper processes for bench/gateway.sh:
//   upstream                        a small fast upstream on 127.0.0.1 (prints its port)
//   gateway <upstream-url> <dir>    the real gateway with its request log under <dir>
//   concurrent <port> <n> <path>    n requests at once; prints the wall time in ms
//   body <port> <bytes>             one POST of that size to /echo; prints ms and sizes
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// 1 KiB of JSON, the size of a small chat completion.
std::string kilobyte_json() {
  // Pads with 'x' up to 1021 bytes; the closing quote, brace and newline are the last three, which
  // makes exactly 1024.
  std::string s = "{\"id\":\"bench\",\"object\":\"chat.completion\",\"content\":\"";
  while (s.size() < 1024 - 3) s += 'x';
  s += "\"}\n";
  return s;
}

// Serves one connection in a loop: read, answer, write, then read again. Each pending operation's
// handler holds a shared pointer to the object, so it lives as long as something is pending and
// goes, closing its socket, when a handler returns without starting the next step. It must
// therefore be owned by a shared_ptr before start() is called.
class UpstreamConn : public std::enable_shared_from_this<UpstreamConn> {
 public:
  // The JSON is kept by reference and must outlive every connection; run_upstream passes a static
  // string.
  UpstreamConn(tcp::socket s, const std::string& json) : sock_(std::move(s)), json_(json) {}
  void start() { read(); }

 private:
  void read() {
    // A Beast parser takes one message only, so each request gets a new one. The buffer stays,
    // because it may already hold the start of the next request.
    parser_.emplace();
    // Without this Beast's default limit of 1 MB would refuse large bodies sent to /echo.
    parser_->body_limit(boost::none);
    http::async_read(sock_, buf_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       // Also the normal end: a client that closes between requests arrives here
                       // as an error.
                       if (ec) return;
                       self->answer();
                     });
  }

  void answer() {
    auto& req = parser_->get();
    // Clears the headers and body of the previous answer on a kept connection.
    res_ = {};
    res_.version(11);
    res_.result(200);
    res_.set(http::field::content_type, "application/json");
    // Comes after version(), since the header that expresses keep-alive depends on the HTTP
    // version.
    res_.keep_alive(req.keep_alive());
    std::string target(req.target());
    // Matched anywhere in the target, so a prefix such as /v1 before /echo makes no difference.
    if (target.find("/echo") != std::string::npos) {
      res_.body() = std::move(req.body());
      res_.set(http::field::content_type, "application/octet-stream");
    } else {
      res_.body() = json_;
    }
    // Sets Content-Length from the body, so the body must be final by now.
    res_.prepare_payload();
    if (target.find("/hold") != std::string::npos) {
      // The delay is a timer and not a sleep: a sleep would block one of the four threads, and a
      // fifth held request would have to wait its turn.
      timer_ = std::make_unique<asio::steady_timer>(sock_.get_executor());
      timer_->expires_after(std::chrono::seconds(2));
      timer_->async_wait([self = shared_from_this()](beast::error_code) { self->write(); });
      return;
    }
    write();
  }

  void write() {
    // The response is a member because it must stay in place until the asynchronous write has
    // finished.
    http::async_write(sock_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || !self->res_.keep_alive()) {
        beast::error_code ignored;
        // Tells the client that the answer is complete; the socket itself closes when the last
        // shared pointer goes.
        self->sock_.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  tcp::socket sock_;
  const std::string& json_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  std::unique_ptr<asio::steady_timer> timer_;
};

int run_upstream() {
  static const std::string json = kilobyte_json();
  asio::io_context io;
  // Port 0 lets the kernel pick a free port, which is printed and flushed below so that the script
  // can read it while the process runs.
  tcp::acceptor acc(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // The acceptor's constructor already listens; this second call sets a longer backlog, so a burst
  // of connections can queue. The kernel may cap it.
  acc.listen(4096);
  std::cout << acc.local_endpoint().port() << std::endl;
  std::function<void()> accept = [&] {
    // Each accepted socket gets its own strand. Four threads run the io_context, and the strand
    // keeps two handlers of one connection from running at once, so UpstreamConn needs no lock.
    acc.async_accept(asio::make_strand(io), [&](beast::error_code ec, tcp::socket s) {
      if (!ec) {
        s.set_option(tcp::no_delay(true));
        std::make_shared<UpstreamConn>(std::move(s), json)->start();
      }
      accept();
    });
  };
  // Must come before the threads start: run() returns at once when there is no work.
  accept();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  return 0;
}

int run_gateway(const std::string& upstream, const std::string& dir) {
  // Blocked before any thread starts, so that only the wait below takes it.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  auto state = tarnwick::new_gateway_state();
  state->set_app_data_dir(dir);
  auto r = tarnwick::start_local_gateway(state, upstream, "sk-bench", 0);
  if (!r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  std::cout << state->server_handle()->bound_port() << std::endl;
  // Runs until the script ends it, then says what the gateway refused or
  // ended meanwhile, from its own counters.
  int sig = 0;
  // Takes the signal as an ordinary return and not in a handler, so the code after it may use
  // streams freely.
  sigwait(&term, &sig);
  const auto& c = state->counters();
  std::cerr << "counters: other_account=" << c.other_account << " host=" << c.host_refused
            << " browser=" << c.browser_refused << " coding=" << c.coding_refused
            << " size=" << c.size_refused << " malformed=" << c.malformed
            << " head_timeouts=" << c.head_timeouts << " idle_timeouts=" << c.idle_timeouts
            << " over_cap=" << c.over_cap << " upstream_errors=" << c.upstream_errors
            << " answers_too_large=" << c.answers_too_large << " held_refused=" << c.held_refused
            << " requests_unheld=" << c.requests_unheld << " callers_gone=" << c.callers_gone
            << std::endl;
  // Ends at once, without destructors or waiting for the gateway's threads. The counters were
  // already flushed by endl.
  std::_Exit(0);
}

// Returns a blocking socket that the caller must close, or -1 when the connection fails.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request with Connection: close; returns the status and the body's size.
std::pair<int, size_t> exchange(uint16_t port, const std::string& method, const std::string& path,
                                const std::string& body) {
  int fd = connect_to(port);
  // A status of 0 stands for no usable answer, here and at the end of the function.
  if (fd < 0) return {0, 0};
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
  if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";
  std::string out = head + body;
  size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    // A failed send does not end the exchange: a server may refuse a large body early and stop
    // reading, and its answer can still be read below.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  http::response_parser<http::string_body> p;
  // Lifts Beast's default limit of 8 MB for responses, which a large echo would pass.
  p.body_limit(boost::none);
  std::vector<char> buf(1 << 16);
  beast::error_code ec;
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    size_t off = 0;
    while (off < static_cast<size_t>(n) && !p.is_done()) {
      size_t used = p.put(asio::buffer(buf.data() + off, static_cast<size_t>(n) - off), ec);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) break;
      off += used;
    }
    // Stops as soon as the message is complete, without waiting for the server to close.
    if (ec || p.is_done()) break;
  }
  ::close(fd);
  // Only the header has to be complete. If the connection ends inside the body, the size returned
  // is what had arrived, so callers see a short answer by its size.
  if (!p.is_header_done()) return {0, 0};
  return {static_cast<int>(p.get().result_int()), p.get().body().size()};
}

// Milliseconds since t0 with three decimals: small bodies take a few ms.
std::string elapsed_ms(std::chrono::steady_clock::time_point t0) {
  std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", d.count());
  return buf;
}

// One thread per request, each with its own connection. The time runs from before the first thread
// starts to the end of the slowest request. With a path the upstream holds for two seconds, 10
// requests served side by side take a little over 2000 ms, served one by one about 20000. The
// second figure printed counts the answers with status 200.
int run_concurrent(uint16_t port, int n, const std::string& path) {
  std::atomic<int> ok{0};
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&] {
      if (exchange(port, "GET", path, "").first == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  std::cout << elapsed_ms(t0) << " " << ok.load() << std::endl;
  return 0;
}

int run_body(uint16_t port, size_t bytes) {
  // Filled before the clock starts, so only connecting, sending and receiving are timed.
  std::string body(bytes, 'b');
  auto t0 = std::chrono::steady_clock::now();
  auto [status, got] = exchange(port, "POST", "/echo", body);
  // A full round trip shows status 200 and a size equal to the bytes sent.
  std::cout << elapsed_ms(t0) << " " << status << " " << got << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a peer that has gone then fails with an error and does not kill the process.
  signal(SIGPIPE, SIG_IGN);
  std::string mode = argc > 1 ? argv[1] : "";
  // The other modes check their exact argument count; anything that doesn't fit falls through to
  // the usage text and exit code 2.
  if (mode == "upstream") return run_upstream();
  if (mode == "gateway" && argc == 4) return run_gateway(argv[2], argv[3]);
  if (mode == "concurrent" && argc == 5)
    return run_concurrent(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), argv[4]);
  if (mode == "body" && argc == 4)
    return run_body(static_cast<uint16_t>(std::atoi(argv[2])),
                    static_cast<size_t>(std::atoll(argv[3])));
  std::cerr << "usage: bench_gateway upstream | gateway <url> <dir> | concurrent <port> <n> <path>"
               " | body <port> <bytes>\n";
  return 2;
}
