#pragma once
// Waiting for a socket to become readable without an epoll_ctl per wait.
//
// Asio's async_wait asks the reactor to modify the descriptor's registration
// every time (one epoll_ctl), so that readiness which is already there gets
// reported. Asio's reactor registers each socket once, edge-triggered, and
// remembers per descriptor whether an event came in since the last wait ended
// ("try speculative"). The wait below rides on that: it completes at once when
// an event came in meanwhile, and otherwise joins the descriptor's queue with
// no system call, to be completed by the next edge.
//
// That is only right when nothing is left unread that an earlier edge
// announced. Bytes are no problem: the wait is made only after a read that
// took less than it had room for, or found nothing, and later bytes raise a new
// edge. The peer's close is: a FIN that came with the last bytes is consumed
// with their edge, and the read that takes the bytes does not report it. So
// every socket waited for this way also has its close watched (watch_close),
// through a second epoll set of the loop that holds only hang-ups: a rare
// event, and one epoll_ctl per connection rather than one per wait.
#include <cstdint>
#include <type_traits>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
// Asio's internals only after its public headers, which set them up.
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>

namespace tarnwick {

class HeldShare;

namespace readiness_detail {

namespace ad = boost::asio::detail;

// Edge-triggered registration is what makes the queued wait safe.
static_assert(std::is_same_v<ad::reactor, ad::epoll_reactor>,
              "the wait below relies on Asio's edge-triggered epoll reactor");

template <class Handler>
class ReadableOp final : public ad::reactor_op {
 public:
  ReadableOp(Handler h, bool& queued)
      : ad::reactor_op(boost::system::error_code(), &ReadableOp::perform, &ReadableOp::complete),
        handler_(std::move(h)),
        queued_(queued) {}

 private:
  // Reached only on readiness: from an event, or at once when one came in
  // since the last wait. "Exhausted" clears the descriptor's note of that
  // event, so the next wait queues until another edge. From here on the wait
  // has taken that edge, though its handler may run a little later.
  static status perform(ad::reactor_op* base) {
    static_cast<ReadableOp*>(base)->queued_ = false;
    return done_and_exhausted;
  }

  // `owner` is null when the io_context is destroyed with the wait pending.
  static void complete(void* owner, ad::operation* base, const boost::system::error_code&,
                       std::size_t) {
    auto* op = static_cast<ReadableOp*>(base);
    Handler h(std::move(op->handler_));
    boost::system::error_code ec = op->ec_;
    delete op;
    if (owner) h(ec);
  }

  Handler handler_;
  bool& queued_;
};

// The socket's reactor state is not public; a derived class may name it.
struct SocketAccess : boost::asio::ip::tcp::socket {
  static auto& impl(boost::asio::ip::tcp::socket& s) {
    return (s.*(&SocketAccess::impl_)).get_implementation();
  }
};

inline ad::reactor& reactor_of(boost::asio::ip::tcp::socket& s) {
  // Looking a service up takes the registry's lock; every socket a loop
  // waits on belongs to that loop's context.
  thread_local boost::asio::execution_context* ctx = nullptr;
  thread_local ad::reactor* reactor = nullptr;
  boost::asio::execution_context& c = s.get_executor().context();
  if (&c != ctx) {
    reactor = &boost::asio::use_service<ad::reactor>(c);
    ctx = &c;
  }
  return *reactor;
}

}  // namespace readiness_detail

// What a loop knows of one socket's read side. It belongs to the socket and
// must not outlive it.
struct ReadSide {
  ReadSide() = default;
  ReadSide(const ReadSide&) = delete;
  ReadSide& operator=(const ReadSide&) = delete;
  ~ReadSide();

  // The last read left the socket empty: it took less than it had room for,
  // or found nothing.
  bool drained = false;
  // The peer's close (or an error) has come: reading will report it, and
  // nothing more is waited for.
  bool peer_closed = false;
  // A wait_readable is queued: no readiness has reached it yet.
  bool waiting = false;
  // Bytes that reads of the socket may still take (read_http); once they are
  // spent, a read that needs more ends with http::error::body_limit.
  uint64_t read_budget = UINT64_MAX;
  // Where what reads of the socket take is counted against the held answers'
  // budget (read_http); a read past it ends with error::no_buffer_space.
  HeldShare* held = nullptr;

  boost::asio::ip::tcp::socket* socket = nullptr;
  uint64_t id = 0;
  void* watcher = nullptr;
};

// Watches the socket's close from now on; a close that came before is
// reported too. Call it once, on the socket's loop. read_http does so before
// the socket's first wait, so that a connection that is never waited for costs
// nothing; one whose close cannot be watched is waited for by Asio.
void watch_close(boost::asio::ip::tcp::socket& s, ReadSide& side);

// `done(ec)` runs on the socket's loop when the socket may be read, also when
// the peer's close comes while waiting; with operation_aborted when the socket
// is closed first, or when the wait is cancelled (cancel_readable). Call it on the socket's loop,
// only while side.drained is true, side.peer_closed false and the close is watched.
template <class Done>
void wait_readable(boost::asio::ip::tcp::socket& s, ReadSide& side, Done&& done) {
  namespace rd = readiness_detail;
  auto& impl = rd::SocketAccess::impl(s);
  side.waiting = true;
  auto wrapped = [done = std::forward<Done>(done)](boost::system::error_code ec) mutable {
    done(ec);
  };
  auto* op = new rd::ReadableOp<decltype(wrapped)>(std::move(wrapped), side.waiting);
  rd::reactor_of(s).start_op(rd::ad::reactor::read_op, impl.socket_, impl.reactor_data_, op,
                             /*is_continuation=*/false, /*allow_speculative=*/true);
}

// Ends a queued wait_readable (its `done` gets operation_aborted) and every
// other operation pending on the socket. Call it on the socket's loop.
inline void cancel_readable(boost::asio::ip::tcp::socket& s, ReadSide& side) {
  boost::system::error_code ec;
  s.cancel(ec);
  side.waiting = false;
}

}  // namespace tarnwick
