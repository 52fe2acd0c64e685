#pragma once
// Helpers shared by the gateway suites: a raw-socket HTTP client (the bytes on
// the wire are what these tests are about), a parser for its answers and a
// capture of standard error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/sandbox.h"

namespace tarnwick::test {

inline int connect_loopback(uint16_t port) {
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

inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes or `limit` passes.
inline std::string read_until_close(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Sends the bytes as they are and returns everything that comes back before the
// gateway closes the connection.
inline std::string raw_exchange(uint16_t port, std::string_view request,
                                std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  send_all(fd, request);
  std::string out = read_until_close(fd, limit);
  ::close(fd);
  return out;
}

// A listener on 127.0.0.1 at a free port, which lands in `port`.
inline int listen_loopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

struct ParsedReply {
  bool ok = false;
  int status = 0;
  std::string head;  // status line and header lines, as received
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // with chunked framing removed
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> v;
    for (const auto& [k, val] : headers)
      if (boost::beast::iequals(k, name)) v.push_back(val);
    return v;
  }
};

inline ParsedReply parse_reply(const std::string& raw, bool head_request = false) {
  namespace http = boost::beast::http;
  ParsedReply r;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.head = raw.substr(0, end + 2);
  http::response_parser<http::string_body> p;
  p.body_limit(boost::none);
  p.eager(true);
  p.skip(head_request);
  boost::beast::error_code ec;
  size_t used = 0;
  while (used < raw.size()) {
    size_t n = p.put(boost::asio::buffer(raw.data() + used, raw.size() - used), ec);
    if (ec == http::error::need_more) break;
    if (ec) return r;
    if (n == 0) break;
    used += n;
    if (p.is_done()) break;
  }
  if (!p.is_done()) {
    p.put_eof(ec);
    if (ec) return r;
  }
  const auto& m = p.get();
  r.ok = true;
  r.status = static_cast<int>(m.result_int());
  for (const auto& f : m)
    r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = m.body();
  return r;
}

// Sends one request on a kept-alive connection and reads its answer alone.
inline ParsedReply ask_kept_alive(int fd, std::string_view request) {
  send_all(fd, request);
  std::string got;
  while (!parse_reply(got).ok) {
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return parse_reply(got);
}

// Takes one connection and keeps the request head exactly as it came over the
// wire (the shared stand-in records parsed values, which lose trailing blanks),
// then answers 200 with an empty body.
class RawHeadCapture {
 public:
  RawHeadCapture() {
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[65536];
      while (head_.find("\r\n\r\n") == std::string::npos) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head_.append(buf, static_cast<size_t>(n));
      }
      send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(c);
    });
  }
  ~RawHeadCapture() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // Valid once the exchange through the gateway has been answered.
  std::string head() {
    if (thread_.joinable()) thread_.join();
    return head_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string head_;
};

// Standard error, as far as this process writes it while the capture lives.
class StderrCapture {
 public:
  StderrCapture() {
    path_ = (make_temp_dir("stderr") / "stderr.txt").string();
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  // The gateway's loops write their lines when a turn of the loop ends, which
  // may be just after the answer went out: waits a little for `at_least`.
  std::vector<std::string> lines_starting(std::string_view prefix, size_t at_least) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto out = lines_starting(prefix);
      if (out.size() >= at_least || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace tarnwick::test
