#pragma once
// How one caller request becomes the upstream request: the path under the
// upstream's prefix, the header set without the caller's Host and credentials,
// and the stored key as the Bearer token. Pure functions, shared by the server
// and its tests.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/gateway_client.h"
#include "gateway/gateway_state.h"

namespace tarnwick {

// The path and query of a request target exactly as sent: origin form as is,
// absolute form without scheme and authority ("/" when nothing is left),
// authority form as the empty text, "*" as "*".
std::string gateway_target_text(std::string_view target);

// The target text placed under the prefix (after cutting a leading
// "http(s)://host" the target text may still carry).
std::string gateway_upstream_path(std::string_view prefix, std::string_view target_text);

// The caller's headers as they go upstream: without host and authorization,
// without values holding bytes outside visible ASCII and tab, one value per name
// (the last one, at the place of the first), then the Bearer key unless it would
// hold a control byte.
HeaderList gateway_outgoing_headers(HeaderList caller_headers, std::string_view api_key);

// The target text for the diagnostic line, every query value replaced by "***".
std::string mask_query_values(std::string_view target_text);

// Whether the Host header names this gateway: 127.0.0.1:<port> or
// localhost:<port>. Anything else may be a page reaching us through a rebound
// DNS name.
bool gateway_host_allowed(std::string_view host, uint16_t port);

// Whether one Sec-Fetch-Site or Sec-Fetch-Mode value lets a request through.
// A browser sends them with every request, also with those another site's page
// makes it send to loopback (an image, a form, a followed link), which carry no
// Origin; SDKs and command-line tools send none. Allowed: a site of "none" or
// "same-origin", and every mode but "navigate" and "no-cors".
bool gateway_fetch_site_allowed(std::string_view site);
bool gateway_fetch_mode_allowed(std::string_view mode);

// Whether a Transfer-Encoding value is the one coding the gateway frames
// bodies by: "chunked" alone. Anything else would be read with one framing and
// sent upstream with another, and could split one request into two on the
// pooled upstream connection.
bool gateway_transfer_encoding_allowed(std::string_view value);

struct ForwardOutcome {
  // false: the exchange failed before a reply head; `error_text` says why.
  bool answered = false;
  UpstreamReply reply;
  std::string error_text;
};

struct ForwardInput {
  std::string method;
  std::string target_text;
  HeaderList headers;
  bool has_body = false;
  std::string body;
  std::chrono::steady_clock::time_point start;
};

// Starts the upstream part of one request on the calling gateway loop: builds
// the upstream request from one consistent upstream snapshot and sends it; when
// the exchange ends, writes the diagnostic line of a failure or appends the
// request log record of an answer, then hands the outcome to `done` on the same
// loop. The returned exchange can be cancelled, and `done` then never runs.
std::shared_ptr<UpstreamExchange> forward_to_upstream(std::shared_ptr<GatewayState> state,
                                                      ForwardInput in,
                                                      std::function<void(ForwardOutcome)> done);

// Writes one whole line (a line feed is added) to standard error. On a gateway
// loop the lines of one turn are written together, in order, when the turn's
// handlers have run; elsewhere the line is written at once.
void gateway_stderr_line(std::string_view line);

}  // namespace tarnwick
