#pragma once
// A caller's request body, read into one string whose room is taken from the
// budget of held answers and requests before the string grows. The bytes read
// are counted as they come (read_http), the body's framing among them; but a
// body in chunks has no announced length, and its string, which grows by
// doubling, would hold up to twice what was read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include "gateway/upstream_client.h"

namespace tarnwick {

struct HeldStringBody {
  struct value_type {
    std::string text;
    // The share that counts the bytes read for the body; its room is taken
    // there too. None takes nothing.
    HeldShare* held = nullptr;
  };

  static uint64_t size(const value_type& body) { return body.text.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    // A body of announced length gets its whole room at once.
    void init(const boost::optional<uint64_t>& length, boost::beast::error_code& ec) {
      ec = {};
      if (length) grow(*length, ec);
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      size_t n = boost::asio::buffer_size(buffers);
      std::string& text = body_.text;
      size_t size = text.size();
      if (size + n > text.capacity()) {
        grow(std::max<uint64_t>({size + n, uint64_t{text.capacity()} * 2, kFirstRoom}), ec);
        if (ec) return 0;
      }
      text.resize(size + n);
      return boost::asio::buffer_copy(boost::asio::buffer(text.data() + size, n), buffers);
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    static constexpr uint64_t kFirstRoom = 64 * 1024;

    void grow(uint64_t room, boost::beast::error_code& ec) {
      std::string& text = body_.text;
      if (room > text.max_size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return;
      }
      // What the string will hold beyond its bytes so far is all it may still
      // take beside what was read.
      if (body_.held && !body_.held->reserve(room - text.size())) {
        ec = boost::asio::error::no_buffer_space;
        return;
      }
      text.reserve(static_cast<size_t>(room));
    }

    value_type& body_;
  };
};

}  // namespace tarnwick
