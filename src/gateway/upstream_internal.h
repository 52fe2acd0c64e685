#pragma once
// The two ways an upstream exchange is made on a gateway loop. Plain http to an
// origin reached without a proxy goes straight over Beast with a keep-alive
// pool per origin: that is the tools' everyday road and the cheapest one.
// Everything else (https, proxies from the environment, addresses curl would
// rewrite) goes through curl's multi interface on the same loop, which brings
// its TLS and proxy handling. A redirect that leaves the direct road continues
// through curl with the redirects that are left.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "gateway/gateway_clock.h"
#include "gateway/upstream_client.h"

namespace tarnwick::upstream {

using tarnwick::iequals;
bool istarts_with(std::string_view s, std::string_view prefix);
// Grouped by name (ASCII case ignored) at the position of the first occurrence.
HeaderList group_by_name(HeaderList lines);
bool has_header(const HeaderList& h, std::string_view name);
// Content-Length or Transfer-Encoding: the headers that frame a request body.
bool is_body_framing(std::string_view name);

struct Options {
  long max_redirects = 10;
  std::string ca_file;
  uint64_t max_reply_bytes = kMaxUpstreamReplyBytes;
  // Where each answer's share of the held answers' budget is counted.
  HeldAnswers* held = nullptr;
};

// A size as the caller is told it: whole MiB, or bytes.
std::string size_text(uint64_t bytes);
// What the caller is told when an answer passed the bound: the description
// curl gives a transfer over its size limit, and the bound itself.
std::string reply_too_large_text(uint64_t max_reply_bytes);
// What the caller is told when the held answers have no room for its answer.
std::string answers_held_text(uint64_t budget);

// Both must be called on a gateway loop thread; `done` runs there, once,
// unless the exchange is cancelled first.
std::shared_ptr<UpstreamExchange> start_curl(UpstreamRequest request, const Options& options,
                                             std::function<void(UpstreamReply)> done);
std::shared_ptr<UpstreamExchange> start_direct(UpstreamRequest request, const Options& options,
                                               std::function<void(UpstreamReply)> done);

// Whether the direct road sends this URL exactly as curl would: http, a plain
// host or IPv4/IPv6 literal with an optional port, no user part, no fragment,
// a path of visible ASCII only, and no proxy variable in the environment.
bool direct_capable(std::string_view url);

}  // namespace tarnwick::upstream
