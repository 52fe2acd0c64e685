#pragma once
// Reads one HTTP message into a Beast parser straight from the socket. Beast's
// own composed reads add a turn of the event loop per step (and with it a look
// at the reactor); here a message that is already in the buffer completes in
// the same call, and each read from the socket completes its handler directly.
#include <algorithm>
#include <cstddef>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace tarnwick {

// How far to read: the head only, or the whole message.
enum class ReadUntil { head, message };

// Whether to look at the socket before waiting for it: not when the peer can
// hardly have answered yet (a request was sent just now).
enum class ReadFirst { try_now, wait };

template <class Parser, class Done>
void read_http(boost::asio::ip::tcp::socket& sock, boost::beast::flat_buffer& buf, Parser& parser,
               ReadUntil until, Done&& done, ReadFirst first = ReadFirst::try_now);

namespace detail {

// What one read from the socket brought: more bytes for the parser, or the
// end of the connection.
template <class Parser, class Done>
void after_read(boost::asio::ip::tcp::socket& sock, boost::beast::flat_buffer& buf, Parser& parser,
                ReadUntil until, Done&& done, const boost::beast::error_code& ec, size_t n) {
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
  read_http(sock, buf, parser, until, std::forward<Done>(done));
}

}  // namespace detail

// Feeds `parser` from `buf`, then from the socket, until it reached `until`.
// `done(ec)` runs once: possibly inside this call, when the buffer already held
// enough or the socket had it ready. Errors as Beast's reads give them:
// end_of_stream when the peer closed before any byte of the message,
// partial_message when it closed within one.
template <class Parser, class Done>
void read_http(boost::asio::ip::tcp::socket& sock, boost::beast::flat_buffer& buf, Parser& parser,
               ReadUntil until, Done&& done, ReadFirst first) {
  namespace http = boost::beast::http;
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
  // Large reads while a body is coming (a whole prompt in a few calls), small
  // ones for heads.
  size_t want = parser.is_header_done() ? 256 * 1024 : 16 * 1024;
  auto space = buf.prepare(std::max(want, buf.capacity() - buf.size()));
  // Bytes that are already there are taken at once: an asynchronous read that
  // finds them would still hand them over on a later turn of the loop.
  if (!sock.non_blocking()) {
    boost::beast::error_code nec;
    sock.non_blocking(true, nec);
  }
  if (first == ReadFirst::try_now && sock.non_blocking()) {
    boost::beast::error_code rec;
    size_t n = sock.read_some(space, rec);
    if (rec != boost::asio::error::would_block && rec != boost::asio::error::try_again)
      return detail::after_read(sock, buf, parser, until, std::forward<Done>(done), rec, n);
  }
  sock.async_read_some(space, [&sock, &buf, &parser, until, done = std::forward<Done>(done)](
                                  const boost::beast::error_code& ec, size_t n) mutable {
    detail::after_read(sock, buf, parser, until, std::move(done), ec, n);
  });
}

}  // namespace tarnwick
