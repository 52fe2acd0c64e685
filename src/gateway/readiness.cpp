#include "gateway/readiness.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <unordered_map>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "gateway/gateway_loops.h"

namespace tarnwick {

namespace {

namespace asio = boost::asio;

// One per loop: an epoll set of the loop's sockets that reports only their
// hang-ups, itself watched by the loop's reactor. Sides are found by number,
// not by pointer: a socket's registration may outlive it for a moment (a child
// being spawned elsewhere holds a copy of every descriptor until its exec).
class CloseWatcher {
 public:
  explicit CloseWatcher(asio::io_context& io) : set_(io) {
    int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return;
    boost::system::error_code ec;
    set_.assign(fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    ok_ = true;
    wait();
  }

  bool add(asio::ip::tcp::socket& s, ReadSide& side) {
    if (!ok_) return false;
    uint64_t id;
    {
      std::lock_guard lock(mu_);
      id = ++last_id_;
      sides_[id] = &side;
    }
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLET;  // EPOLLHUP and EPOLLERR come anyway
    ev.data.u64 = id;
    if (::epoll_ctl(set_.native_handle(), EPOLL_CTL_ADD, s.native_handle(), &ev) != 0) {
      std::lock_guard lock(mu_);
      sides_.erase(id);
      return false;
    }
    side.id = id;
    side.watcher = this;
    return true;
  }

  // A side may end on another thread than its loop's (its owner's last
  // reference can drop anywhere).
  void remove(uint64_t id) {
    std::lock_guard lock(mu_);
    sides_.erase(id);
  }

 private:
  // Hang-ups are rare, so Asio's own wait (which re-arms) is good enough here.
  void wait() {
    set_.async_wait(asio::posix::descriptor_base::wait_read,
                    [this](const boost::system::error_code& ec) {
                      if (ec) return;
                      collect();
                      wait();
                    });
  }

  void collect() {
    std::array<epoll_event, 64> events;
    for (;;) {
      int n = ::epoll_wait(set_.native_handle(), events.data(), static_cast<int>(events.size()), 0);
      if (n <= 0) return;
      // Held while a side is touched: a side that ends on another thread
      // waits in remove() until then, and its socket ends after it.
      std::lock_guard lock(mu_);
      for (int i = 0; i < n; ++i) {
        // epoll_event is packed: the id is copied out, never bound by reference.
        const uint64_t id = events[static_cast<size_t>(i)].data.u64;
        auto it = sides_.find(id);
        if (it == sides_.end() || it->second->peer_closed) continue;
        ReadSide& side = *it->second;
        side.peer_closed = true;
        // A pending wait has no edge coming, and Asio's own wait would only
        // queue behind it. Shutting the reading side (nothing more can come
        // after the peer's close) wakes every watcher of the socket: the
        // loop's reactor sees it readable, and the wait completes.
        if (side.waiting && side.socket) ::shutdown(side.socket->native_handle(), SHUT_RD);
      }
      if (n < static_cast<int>(events.size())) return;
    }
  }

  asio::posix::stream_descriptor set_;
  bool ok_ = false;
  std::mutex mu_;
  uint64_t last_id_ = 0;
  std::unordered_map<uint64_t, ReadSide*> sides_;
};

CloseWatcher* loop_watcher() {
  // One per loop thread, made on first use and never destroyed, like the loops.
  thread_local CloseWatcher* w = nullptr;
  if (!w) {
    GatewayLoop* loop = current_gateway_loop();
    if (!loop) return nullptr;
    w = new CloseWatcher(loop->io);
  }
  return w;
}

}  // namespace

ReadSide::~ReadSide() {
  if (watcher) static_cast<CloseWatcher*>(watcher)->remove(id);
}

void watch_close(asio::ip::tcp::socket& s, ReadSide& side) {
  side.socket = &s;
  if (CloseWatcher* w = loop_watcher()) w->add(s, side);
}

}  // namespace tarnwick
