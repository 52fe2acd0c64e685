#pragma once
// The gateway's own upstream client. Unlike the program's general HTTP client it
// must relay heads and bodies byte for byte: it never decompresses, keeps every
// reply header with its duplicates, and sends exactly the headers it is given.
// Exchanges run on the gateway's loops (gateway_loops.h): plain http straight
// over a keep-alive pool per origin, everything else through one curl multi
// handle per loop (upstream_internal.h); no thread waits for a transfer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  std::string body;  // held by the exchange until it ends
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
  // Bytes of the request body that went out with the exchange.
  uint64_t request_body_size = 0;
};

// An exchange in flight. Dropping the last handle does not stop it; cancel()
// does, and then its completion never runs.
class UpstreamExchange {
 public:
  virtual ~UpstreamExchange() = default;
  // Call on the loop that started the exchange.
  virtual void cancel() = 0;
};

class UpstreamClient {
 public:
  UpstreamClient() = default;
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // Starts the exchange on the calling thread's gateway loop; `done` runs there
  // once, when the reply has arrived whole or the exchange failed. Must be
  // called on a gateway loop thread.
  std::shared_ptr<UpstreamExchange> start(UpstreamRequest request,
                                          std::function<void(UpstreamReply)> done);

  // Certificates to trust instead of the system's store; empty for the system's.
  void set_ca_file(std::string path);
  std::string ca_file() const;

 private:
  mutable std::mutex ca_mu_;
  std::string ca_file_;
};

}  // namespace tarnwick
