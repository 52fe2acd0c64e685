// Raw bytes as they arrive on a gateway connection: parsed with the server's
// parser settings, then taken through the steps a request goes through before
// anything is sent upstream (Host and Origin refusal, the transfer coding, the target text, the
// masked diagnostic line, the upstream path and header set). What reaches the
// upstream must never carry the caller's Host or credentials, nor a header value
// that could end its line early.
#include <algorithm>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/gateway_forward.h"

namespace http = boost::beast::http;

namespace {

constexpr uint16_t kPort = 18080;

bool has_line_break(std::string_view v) {
  for (unsigned char c : v)
    if (c == '\r' || c == '\n' || c == 0) return true;
  return false;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(1024 * 1024);
  parser.body_limit(boost::none);
  parser.eager(true);
  boost::beast::error_code ec;
  // Bytes arrive in pieces, as from a socket: the parser sees a growing window
  // of what has not been consumed yet, the way the server's read buffer works.
  const char* bytes = reinterpret_cast<const char*>(data);
  const size_t chunk = 1 + size % 61;
  size_t pos = 0;
  size_t avail = std::min(size, chunk);
  while (!parser.is_done()) {
    size_t used = parser.put(boost::asio::buffer(bytes + pos, avail - pos), ec);
    pos += used;
    if (ec == http::error::need_more) {
      ec = {};
      if (avail == size) break;
      avail = std::min(size, avail + chunk);
      continue;
    }
    if (ec) return 0;
    if (used == 0 || pos == avail) {
      if (avail == size) break;
      avail = std::min(size, avail + chunk);
    }
  }
  if (!parser.is_done() && parser.is_header_done()) parser.put_eof(ec);
  if (!parser.is_header_done()) return 0;

  auto& req = parser.get();
  std::string target_text = tarnwick::gateway_target_text(req.target());
  std::string masked = tarnwick::mask_query_values(target_text);
  // The diagnostic line keeps the names of the query and nothing of its values:
  // a key may travel there.
  if (size_t q = masked.find('?'); q != std::string::npos) {
    check(masked.substr(0, q) == target_text.substr(0, q));
    std::string_view query = std::string_view(masked).substr(q + 1);
    for (;;) {
      size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      size_t eq = pair.find('=');
      std::string_view value = eq == std::string_view::npos ? pair : pair.substr(eq + 1);
      check(value.empty() || value == "***");
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  } else {
    check(masked == target_text);
  }

  bool host_ok = req.count(http::field::host) == 1 &&
                 tarnwick::gateway_host_allowed(req[http::field::host], kPort);
  if (host_ok) {
    std::string_view host = req[http::field::host];
    check(host.size() == std::string_view("127.0.0.1:18080").size() ||
          host.size() == std::string_view("localhost:18080").size());
  }
  if (!host_ok || req.find(http::field::origin) != req.end()) return 0;

  // A request the gateway lets through with a Transfer-Encoding is one the
  // parser read as chunked: the body that goes upstream has the framing its
  // header announces.
  size_t codings = 0;
  bool coding_ok = true;
  for (const auto& f : req) {
    if (f.name() != http::field::transfer_encoding) continue;
    ++codings;
    coding_ok = coding_ok && tarnwick::gateway_transfer_encoding_allowed(f.value());
  }
  if (codings == 1 && coding_ok) check(parser.chunked());
  if (codings > 1 || !coding_ok) return 0;

  tarnwick::HeaderList caller;
  for (const auto& f : req)
    caller.emplace_back(std::string(f.name_string()), std::string(f.value()));
  for (std::string_view key : {std::string_view("sk-test"), std::string_view("bad\r\nkey")}) {
    auto out = tarnwick::gateway_outgoing_headers(caller, key);
    int auth = 0;
    for (const auto& [name, value] : out) {
      check(!boost::beast::iequals(name, "host"));
      check(name.find('_') == std::string::npos);
      check(!has_line_break(value));
      if (boost::beast::iequals(name, "authorization")) {
        ++auth;
        check(value == "Bearer " + std::string(key));
      }
    }
    check(auth <= 1);
  }
  std::string path = tarnwick::gateway_upstream_path("/v1", target_text);
  check(path.empty() || path.starts_with("/v1") || !target_text.starts_with('/'));
  return 0;
}
