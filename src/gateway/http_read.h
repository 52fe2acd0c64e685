#pragma once
// Reads one HTTP message into a Beast parser straight from the socket. Beast's
// own composed reads add a turn of the event loop per step, and Asio's reads
// try the socket once before every wait, which costs a system call that finds
// nothing whenever the peer has not answered yet; its waits cost one too (they
// re-arm the descriptor). Here a message that is already in the buffer
// completes in the same call, a socket that may hold more is read at once, and
// one that the last read left empty is waited for (readiness.h) without any
// system call until its next edge.
#include <algorithm>
#include <cstddef>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "gateway/readiness.h"
#include "gateway/upstream_client.h"

namespace tarnwick {

// How far to read: the head only, or the whole message.
enum class ReadUntil { head, message };

// `side` belongs to the socket, across messages (readiness.h): a socket that
// may hold more than its last read took is read before it is waited for.
template <class Parser, class Done>
void read_http(boost::asio::ip::tcp::socket& sock, boost::beast::flat_buffer& buf, Parser& parser,
               ReadUntil until, Done&& done, ReadSide& side);

namespace detail {

// What one read from the socket brought: more bytes for the parser, or the
// end of the connection.
template <class Parser, class Done>
void after_read(boost::asio::ip::tcp::socket& sock, boost::beast::flat_buffer& buf, Parser& parser,
                ReadUntil until, Done&& done, const boost::beast::error_code& ec, size_t n,
                ReadSide& side) {
  namespace http = boost::beast::http;
  if (ec == boost::asio::error::eof) {
    if (parser.got_some() || buf.size() > 0) {
      boost::beast::error_code eec;
      parser.put_eof(eec);
      if (!eec && parser.is_done()) return done(boost::beast::error_code{});
      return done(boost::beast::error_code(http::error::partial_message));
    }
    return done(boost::beast::error_code(http::error::end_of_stream));
  }
  if (ec) return done(ec);
  buf.commit(n);
  read_http(sock, buf, parser, until, std::forward<Done>(done), side);
}

// One read of what the socket has; side.drained tells whether it took it all.
template <class Parser>
size_t read_once(boost::asio::ip::tcp::socket& sock, boost::beast::flat_buffer& buf,
                 const Parser& parser, boost::beast::error_code& ec, ReadSide& side) {
  if (side.read_budget == 0) {
    ec = boost::beast::http::error::body_limit;
    return 0;
  }
  // Large reads while a body is coming (a whole prompt in a few calls), small
  // ones for heads.
  size_t want = parser.is_header_done() ? 256 * 1024 : 16 * 1024;
  size_t room = std::max(want, buf.capacity() - buf.size());
  if (side.read_budget < room) room = static_cast<size_t>(side.read_budget);
  auto space = buf.prepare(room);
  size_t n = sock.read_some(space, ec);
  side.read_budget -= n;
  if (!ec && side.held && !side.held->add(n)) {
    ec = boost::asio::error::no_buffer_space;
    return 0;
  }
  side.drained = ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
                 (!ec && n < boost::asio::buffer_size(space));
  return n;
}

}  // namespace detail

// Feeds `parser` from `buf`, then from the socket, until it reached `until`.
// `done(ec)` runs once: possibly inside this call, when the buffer already held
// enough or the socket had it ready. Errors as Beast's reads give them:
// end_of_stream when the peer closed before any byte of the message,
// partial_message when it closed within one.
template <class Parser, class Done>
void read_http(boost::asio::ip::tcp::socket& sock, boost::beast::flat_buffer& buf, Parser& parser,
               ReadUntil until, Done&& done, ReadSide& side) {
  namespace http = boost::beast::http;
  namespace asio = boost::asio;
  auto reached = [&] {
    return until == ReadUntil::head ? parser.is_header_done() : parser.is_done();
  };
  for (;;) {
    if (reached()) return done(boost::beast::error_code{});
    if (buf.size() == 0) break;
    boost::beast::error_code ec;
    size_t used = parser.put(buf.data(), ec);
    buf.consume(used);
    if (ec == http::error::need_more) break;
    if (ec) return done(ec);
    if (used == 0) break;
  }
  if (!sock.non_blocking()) {
    boost::beast::error_code nec;
    sock.non_blocking(true, nec);
    // Without a non-blocking socket the direct reads below would block the loop.
    if (nec) return done(nec);
  }
  // A socket whose close has come is read rather than waited for; one whose
  // close is not watched is waited for by Asio, which re-arms it.
  if (side.drained && !side.peer_closed && !side.watcher) watch_close(sock, side);
  bool own_wait = side.watcher && !side.peer_closed;
  if (!side.drained || side.peer_closed) {
    boost::beast::error_code rec;
    size_t n = detail::read_once(sock, buf, parser, rec, side);
    if (rec != asio::error::would_block && rec != asio::error::try_again)
      return detail::after_read(sock, buf, parser, until, std::forward<Done>(done), rec, n, side);
  }
  auto on_ready = [&sock, &buf, &parser, until, &side,
                   done = std::forward<Done>(done)](const boost::beast::error_code& ec) mutable {
    if (ec) return done(ec);
    boost::beast::error_code rec;
    size_t n = detail::read_once(sock, buf, parser, rec, side);
    // A report without bytes (they went to an earlier read): wait for the
    // next one.
    if (rec == asio::error::would_block || rec == asio::error::try_again)
      return read_http(sock, buf, parser, until, std::move(done), side);
    detail::after_read(sock, buf, parser, until, std::move(done), rec, n, side);
  };
  if (own_wait) return wait_readable(sock, side, std::move(on_ready));
  sock.async_wait(asio::socket_base::wait_read, std::move(on_ready));
}

}  // namespace tarnwick
