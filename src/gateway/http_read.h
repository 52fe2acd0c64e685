#pragma once
// Reads one HTTP message into a Beast parser straight from the socket. Beast's
// own composed reads add a turn of the event loop per step, and Asio's reads
// try the socket once before every wait, which costs a system call that finds
// nothing whenever the peer has not answered yet. Here a message that is
// already in the buffer completes in the same call, bytes that may be waiting
// are read at once, and otherwise the socket is waited for first.
#include <algorithm>
#include <cstddef>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace tarnwick {

// How far to read: the head only, or the whole message.
enum class ReadUntil { head, message };

// Whether to read the socket before waiting for it. Both are always right (a
// wait registered while bytes are already there completes at once); each costs
// one system call when it finds nothing, so `wait` is for when the peer can
// hardly have sent anything yet: right after a request went out, after an
// answer, or after a read that took all the socket had.
enum class ReadFirst { try_now, wait };

// `drained`, when given, tells after each read from the socket whether it took
// everything the socket had (a read that filled its buffer may have left more).
template <class Parser, class Done>
void read_http(boost::asio::ip::tcp::socket& sock, boost::beast::flat_buffer& buf, Parser& parser,
               ReadUntil until, Done&& done, ReadFirst first = ReadFirst::try_now,
               bool* drained = nullptr);

namespace detail {

// What one read from the socket brought: more bytes for the parser, or the
// end of the connection. `drained`: the read took less than it had room for,
// so the socket had nothing more at that moment.
template <class Parser, class Done>
void after_read(boost::asio::ip::tcp::socket& sock, boost::beast::flat_buffer& buf, Parser& parser,
                ReadUntil until, Done&& done, const boost::beast::error_code& ec, size_t n,
                bool drained, bool* drained_out) {
  if (drained_out) *drained_out = drained;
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
  read_http(sock, buf, parser, until, std::forward<Done>(done),
            drained ? ReadFirst::wait : ReadFirst::try_now, drained_out);
}

}  // namespace detail

// Feeds `parser` from `buf`, then from the socket, until it reached `until`.
// `done(ec)` runs once: possibly inside this call, when the buffer already held
// enough or the socket had it ready. Errors as Beast's reads give them:
// end_of_stream when the peer closed before any byte of the message,
// partial_message when it closed within one.
template <class Parser, class Done>
void read_http(boost::asio::ip::tcp::socket& sock, boost::beast::flat_buffer& buf, Parser& parser,
               ReadUntil until, Done&& done, ReadFirst first, bool* drained) {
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
  // Large reads while a body is coming (a whole prompt in a few calls), small
  // ones for heads.
  size_t want = parser.is_header_done() ? 256 * 1024 : 16 * 1024;
  if (first == ReadFirst::try_now) {
    auto space = buf.prepare(std::max(want, buf.capacity() - buf.size()));
    boost::beast::error_code rec;
    size_t n = sock.read_some(space, rec);
    if (rec != asio::error::would_block && rec != asio::error::try_again)
      return detail::after_read(sock, buf, parser, until, std::forward<Done>(done), rec, n,
                                n < asio::buffer_size(space), drained);
    if (drained) *drained = true;
  }
  // Nothing there now, or nothing expected yet.
  sock.async_wait(asio::socket_base::wait_read, [&sock, &buf, &parser, until, want, drained,
                                                 done = std::forward<Done>(done)](
                                                    const boost::beast::error_code& ec) mutable {
    if (ec) return done(ec);
    auto space = buf.prepare(std::max(want, buf.capacity() - buf.size()));
    boost::beast::error_code rec;
    size_t n = sock.read_some(space, rec);
    // A report without bytes (they went to an earlier read):
    // wait for the next one.
    if (rec == asio::error::would_block || rec == asio::error::try_again)
      return read_http(sock, buf, parser, until, std::move(done), ReadFirst::wait, drained);
    detail::after_read(sock, buf, parser, until, std::move(done), rec, n,
                       n < asio::buffer_size(space), drained);
  });
}

}  // namespace tarnwick
