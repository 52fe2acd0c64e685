#pragma once
// How one caller request becomes the upstream request: the path under the
// upstream's prefix, the header set without the caller's Host and credentials,
// and the stored key as the Bearer token; and which requests are let in at all.
// Pure functions with no state and no I/O, so the fuzz target and the tests
// reach every rule without a server.
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/upstream_client.h"

namespace tarnwick {

// The path and query of a request target exactly as sent: origin form as is,
// absolute form without scheme and authority ("/" when nothing is left),
// authority form as the empty text, "*" as "*".
std::string gateway_target_text(std::string_view target);

// The target text placed under the prefix (after cutting a leading
// "http(s)://host" the target text may still carry).
std::string gateway_upstream_path(std::string_view prefix, std::string_view target_text);

// The caller's headers as they go upstream: without host and authorization,
// without names holding "_", without values holding bytes outside visible
// ASCII and tab, one value per name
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

// Whether a Referer value names a page of this gateway's own origin
// (http://127.0.0.1:<port> or http://localhost:<port>), or is empty. An older
// browser marks what another site's page makes it send only by such a
// Referer, with neither an Origin nor Sec-Fetch headers.
bool gateway_referer_allowed(std::string_view referer, uint16_t port);

// Whether a Transfer-Encoding value is the one coding the gateway frames
// bodies by: "chunked" alone. Anything else would be read with one framing and
// sent upstream with another, and could split one request into two on the
// pooled upstream connection.
bool gateway_transfer_encoding_allowed(std::string_view value);

}  // namespace tarnwick
