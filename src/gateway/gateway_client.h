#pragma once
// The gateway's own upstream client. Unlike the program's general HTTP client it
// must relay heads and bodies byte for byte: it never decompresses, keeps every
// reply header with its duplicates, and sends exactly the headers it is given.
// All transfers share one pool of connections, DNS answers and TLS sessions.
// send() blocks; call it from the blocking pool only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct UpstreamRequest {
  std::string method;
  std::string url;  // must begin with http:// or https://
  HeaderList headers;
  // Whether the caller's request had a body or body framing; a body-less GET
  // goes out without a Content-Length.
  bool has_body = false;
  const std::string* body = nullptr;  // not copied; must outlive send()
};

struct UpstreamReply {
  // The final head arrived (after 1xx replies and followed redirects).
  bool head_received = false;
  uint16_t status = 0;
  std::string reason;
  // Grouped by name (ASCII case ignored) at the position of its first
  // occurrence; the values of one name in their own order.
  HeaderList headers;
  std::string body;
  // The body broke off after the head; `body` is then empty.
  bool body_failed = false;
  std::chrono::steady_clock::time_point head_time{};
  // Without a head: the transport's description of what failed.
  std::string error;
};

class GatewayClient {
 public:
  GatewayClient();
  ~GatewayClient();
  GatewayClient(const GatewayClient&) = delete;
  GatewayClient& operator=(const GatewayClient&) = delete;

  UpstreamReply send(const UpstreamRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick
