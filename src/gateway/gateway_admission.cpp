#include "gateway/gateway_admission.h"

#include <algorithm>
#include <cstring>

#include "common/ascii.h"
#include "gateway/gateway_forward.h"

namespace tarnwick {

namespace http = boost::beast::http;

namespace {

// The target goes upstream as sent, and only the direct road sends it so:
// anything else (a byte from 0x80 on, a blank, a control byte) would take
// the other road, which percent-encodes it, so that one upstream path would
// be reached by two spellings.
bool target_visible(std::string_view target) {
  return std::all_of(target.begin(), target.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7f;
  });
}

}  // namespace

bool head_has_obs_fold(std::string_view head_bytes) {
  for (const char* p = head_bytes.data(); p < head_bytes.data() + head_bytes.size(); ++p) {
    p = static_cast<const char*>(std::memchr(p, '\n', head_bytes.data() + head_bytes.size() - p));
    if (!p || p + 1 >= head_bytes.data() + head_bytes.size()) return false;
    if (p[1] == ' ' || p[1] == '\t') return true;
  }
  return false;
}

std::optional<GatewayRefusal> gateway_refusal(const http::request_header<>& req,
                                              std::optional<uint64_t> content_length, uint16_t port,
                                              uint64_t max_body) {
  // The key must not serve whoever can make a browser talk to loopback: a
  // page reached through a rebound DNS name sends its own Host, any page's
  // script sends an Origin, and what a page merely embeds or submits (an
  // image, a form) is marked by the browser's Sec-Fetch headers, or, by an
  // older browser, only by the Referer of the page. The tools send none of
  // these.
  if (req.count(http::field::host) != 1 || !gateway_host_allowed(req[http::field::host], port))
    return GatewayRefusal{GatewayRefusal::Kind::host, 403, "forbidden: host not allowed", true};
  bool browser = req.find(http::field::origin) != req.end();
  bool fetch_metadata = false;
  bool foreign_referer = false;
  size_t codings = 0;
  bool coding_ok = true;
  for (const auto& f : req) {
    std::string_view name = f.name_string();
    if (name.size() > 10 && iequals(name.substr(0, 10), "sec-fetch-")) fetch_metadata = true;
    if (iequals(name, "sec-fetch-site"))
      browser = browser || !gateway_fetch_site_allowed(f.value());
    if (iequals(name, "sec-fetch-mode"))
      browser = browser || !gateway_fetch_mode_allowed(f.value());
    if (f.name() == http::field::referer)
      foreign_referer = foreign_referer || !gateway_referer_allowed(f.value(), port);
    if (f.name() == http::field::transfer_encoding) {
      ++codings;
      coding_ok = coding_ok && gateway_transfer_encoding_allowed(f.value());
    }
  }
  if (browser || (foreign_referer && !fetch_metadata))
    return GatewayRefusal{GatewayRefusal::Kind::browser, 403,
                          "forbidden: browser origin not allowed", true};
  if (!target_visible(req.target()))
    return GatewayRefusal{GatewayRefusal::Kind::malformed, 400, "", false};
  if (codings > 1 || !coding_ok)
    return GatewayRefusal{GatewayRefusal::Kind::coding, 400, "unsupported transfer-encoding",
                          false};
  // An upstream reads what follows a CONNECT head as the tunnel's bytes, not
  // as a body: a body sent along would be read there as the next request.
  if (req.method() == http::verb::connect && (codings > 0 || content_length.value_or(0) > 0))
    return GatewayRefusal{GatewayRefusal::Kind::coding, 400, "CONNECT takes no body", false};
  // A body the caller announces as too long is refused before a byte of it
  // is read; one sent in chunks is stopped by the parser's limit.
  if (content_length && *content_length > max_body)
    return GatewayRefusal{GatewayRefusal::Kind::size, 413, "request body too large", false};
  return std::nullopt;
}

}  // namespace tarnwick
