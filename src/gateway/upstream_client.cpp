#include "gateway/upstream_client.h"

#include <stdexcept>

#include "gateway/gateway_loops.h"
#include "gateway/upstream_internal.h"

namespace tarnwick {

void UpstreamClient::set_ca_file(std::string path) {
  std::lock_guard lock(ca_mu_);
  ca_file_ = std::move(path);
}

std::string UpstreamClient::ca_file() const {
  std::lock_guard lock(ca_mu_);
  return ca_file_;
}

std::shared_ptr<UpstreamExchange> UpstreamClient::start(UpstreamRequest request,
                                                        std::function<void(UpstreamReply)> done) {
  if (!current_gateway_loop())
    throw std::logic_error("gateway exchange started outside a gateway loop");
  upstream::Options options;
  options.ca_file = ca_file();
  options.max_reply_bytes = max_reply_bytes();
  if (upstream::direct_capable(request.url))
    return upstream::start_direct(std::move(request), options, std::move(done));
  return upstream::start_curl(std::move(request), options, std::move(done));
}

}  // namespace tarnwick
