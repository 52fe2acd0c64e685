#pragma once
// An upstream on raw sockets, for what a well-behaved stand-in never sends:
// answers past their framing, late answers, answers without end. It reads
// requests as a strict HTTP/1.1 server does: a body by Content-Length, and
// none for a CONNECT, whose following bytes belong to the tunnel (here they
// are simply read as the next request). Each request is recorded with the
// number of its connection.
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway_test_util.h"

namespace tarnwick::test {

class RawUpstream {
 public:
  struct Seen {
    int conn;
    std::string line;  // the request line
    std::string head;  // the whole head, as it came
  };
  // The answer's bytes for one request line.
  using Answer = std::function<std::string(const std::string& line)>;
  // Answers one request on the connection `fd` in any way it likes; returns
  // false to stop serving the connection.
  using Serve = std::function<bool(int fd, const Seen& request)>;

  explicit RawUpstream(Answer answer)
      : RawUpstream(Serve([answer = std::move(answer)](int fd, const Seen& r) {
          return send_all(fd, answer(r.line));
        })) {}
  explicit RawUpstream(Serve handler) : serve_(std::move(handler)) {
    fd_ = listen_loopback(port_);
    acceptor_ = std::thread([this] {
      for (int n = 0;; ++n) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lock(mu_);
        conns_.push_back(c);
        serving_.emplace_back([this, c, n] { serve(c, n); });
      }
    });
  }
  ~RawUpstream() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : serving_) t.join();
    for (int c : conns_) ::close(c);
    ::close(fd_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve(int c, int n) {
    std::string in;
    char buf[4096];
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) return;
        in.append(buf, static_cast<size_t>(got));
      }
      Seen seen{n, "", in.substr(0, end + 4)};
      in.erase(0, end + 4);
      seen.line = seen.head.substr(0, seen.head.find("\r\n"));
      size_t body = 0;
      if (!seen.line.starts_with("CONNECT ")) {
        if (size_t cl = seen.head.find("Content-Length: "); cl != std::string::npos)
          body = std::stoul(seen.head.substr(cl + 16));
      }
      while (in.size() < body) {
        ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) return;
        in.append(buf, static_cast<size_t>(got));
      }
      in.erase(0, body);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(seen);
      }
      if (!serve_(c, seen)) return;
    }
  }

  Serve serve_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> serving_;
  std::vector<Seen> seen_;
};

}  // namespace tarnwick::test
