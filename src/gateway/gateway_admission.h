#pragma once
// Which caller requests the gateway answers itself instead of forwarding: what
// a browser sends for another site's page, what is not addressed to this
// gateway, and what the upstream could read otherwise than the gateway did.
// Decided on the head alone, before a byte of the body is read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include "gateway/held_body.h"

namespace tarnwick {

struct GatewayRefusal {
  enum class Kind { host, browser, malformed, coding, size };
  Kind kind = Kind::malformed;
  unsigned status = 400;
  std::string body;
  // Whether the connection may carry the caller's next request after the
  // answer: only when the refused request is whole and was framed so that its
  // end is known.
  bool keep_possible = false;
};

// The answer for a head the gateway must not forward, or none.
// `content_length` is the length the parser framed the body by.
std::optional<GatewayRefusal> gateway_refusal(const boost::beast::http::request_header<>& head,
                                              std::optional<uint64_t> content_length, uint16_t port,
                                              uint64_t max_body);

// Whether a head, as it came over the wire, continues a header line on the
// next one (obs-fold). The parser joins such lines into one value, where a
// strict reader upstream would see a header of its own in the continuation.
bool head_has_obs_fold(std::string_view head_bytes);

// A request parser that refuses a folded header line anywhere in the head,
// with the parser's own bad_obs_fold error. The parser takes a head field by
// field, each with its continuation lines (it looks past every line end for
// one), so each put is checked on the bytes it took; it is not eager, so those
// never reach into the body.
class GatewayRequestParser : public boost::beast::http::request_parser<HeldStringBody> {
  using Base = boost::beast::http::request_parser<HeldStringBody>;

 public:
  size_t put(boost::asio::const_buffer buffer, boost::beast::error_code& ec) {
    bool head_before = is_header_done();
    size_t used = Base::put(buffer, ec);
    if (!head_before && used > 0 && (!ec || ec == boost::beast::http::error::need_more) &&
        head_has_obs_fold({static_cast<const char*>(buffer.data()), used}))
      ec = boost::beast::http::error::bad_obs_fold;
    return used;
  }
};

}  // namespace tarnwick
