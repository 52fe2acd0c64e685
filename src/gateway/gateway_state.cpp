/*
 * Keeps the gateway's settings, upstream target, server handle and running flag, handing out
 * copies made under short locks, and derives URLs and limits from plain values. Setters of the
 * upstream fields bracket their writes with a writer count and a version, and upstream() copies
 * all three fields again until neither shows a change. The running flag and its generation share
 * one lock, so the number from set_running() can later go to clear_running_if().
 */
#include "gateway/gateway_state.h"

#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include "gateway/gateway_server.h"
#include "gateway/upstream_client.h"

namespace tarnwick {

GatewayState::GatewayState() : client_(std::make_unique<UpstreamClient>()) {
  port_.value = kDefaultGatewayPort;
}

// Defaulted here because the header only declares UpstreamClient, and unique_ptr needs the
// complete type to delete it.
GatewayState::~GatewayState() = default;

// Separate calls of these getters may straddle a set_upstream(); values that must match come from
// upstream().
std::string GatewayState::upstream_origin() const { return upstream_origin_.get(); }
std::string GatewayState::upstream_path_prefix() const { return upstream_path_prefix_.get(); }
std::string GatewayState::api_key() const { return api_key_.get(); }
uint16_t GatewayState::port() const { return port_.get(); }
void GatewayState::set_port(uint16_t v) { port_.set(v); }
std::string GatewayState::app_data_dir() const { return app_data_dir_.get(); }
void GatewayState::set_app_data_dir(std::string v) { app_data_dir_.set(std::move(v)); }

GatewayConnectionLimits GatewayState::connection_limits() const { return connection_limits_.get(); }
void GatewayState::set_connection_limits(GatewayConnectionLimits v) { connection_limits_.set(v); }

size_t default_gateway_connection_cap() {
  rlimit lim{};
  // A failed call and an unlimited count both give 4096. Otherwise a soft limit of 1024 gives 256,
  // and 1048576 gives 262144, cut to 4096.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 4096;
  // Each caller's connection may hold an upstream one too: a quarter of the
  // limit leaves at least half of it to the rest of the program.
  return std::clamp<size_t>(static_cast<size_t>(lim.rlim_cur / 4), 16, 4096);
}

// A count rather than a flag, since setters may overlap and readers must wait for the last of
// them.
void GatewayState::upstream_write_begin() { upstream_writers_.fetch_add(1); }

void GatewayState::upstream_write_end() {
  // The version moves before the writer count drops, so a reader that sees no
  // writer afterwards also sees that something changed under it.
  upstream_version_.fetch_add(1);
  upstream_writers_.fetch_sub(1);
}

void GatewayState::set_upstream_origin(std::string v) {
  upstream_write_begin();
  upstream_origin_.set(std::move(v));
  upstream_write_end();
}

void GatewayState::set_upstream_path_prefix(std::string v) {
  upstream_write_begin();
  upstream_path_prefix_.set(std::move(v));
  upstream_write_end();
}

void GatewayState::set_api_key(std::string v) {
  upstream_write_begin();
  api_key_.set(std::move(v));
  upstream_write_end();
}

// One bracket around three writes makes them one change; three single setters would let upstream()
// return a state in between.
void GatewayState::set_upstream(std::string origin, std::string prefix, std::string api_key) {
  upstream_write_begin();
  upstream_origin_.set(std::move(origin));
  upstream_path_prefix_.set(std::move(prefix));
  api_key_.set(std::move(api_key));
  upstream_write_end();
}

UpstreamSnapshot GatewayState::upstream() const {
  for (;;) {
    if (upstream_writers_.load() != 0) {
      std::this_thread::yield();
      continue;
    }
    uint64_t before = upstream_version_.load();
    UpstreamSnapshot s{upstream_origin_.get(), upstream_path_prefix_.get(), api_key_.get()};
    // A writer still busy shows in the count, one that finished during the copy shows in the
    // version (7 before, 8 now). Either way the copy is dropped and taken again.
    if (upstream_writers_.load() == 0 && upstream_version_.load() == before) return s;
  }
}

bool GatewayState::running() const {
  std::shared_lock lock(running_mu_);
  return running_;
}

uint64_t GatewayState::set_running(bool v) {
  std::unique_lock lock(running_mu_);
  // Switching on while already on still starts a new generation; switching off keeps the number.
  // From 3, true returns 4 and a following false returns 4 too.
  if (v) ++running_generation_;
  running_ = v;
  return running_generation_;
}

std::pair<bool, uint64_t> GatewayState::running_generation() const {
  std::shared_lock lock(running_mu_);
  return {running_, running_generation_};
}

bool GatewayState::clear_running_if(uint64_t generation) {
  std::unique_lock lock(running_mu_);
  // Compared and cleared under one exclusive lock, so no set_running(true) fits in between. With 4
  // current, a caller holding 3 changes nothing.
  if (running_generation_ != generation) return false;
  running_ = false;
  return true;
}

std::shared_ptr<GatewayServer> GatewayState::server_handle() const { return server_handle_.get(); }

std::shared_ptr<GatewayServer> GatewayState::exchange_server_handle(
    std::shared_ptr<GatewayServer> h) {
  std::unique_lock lock(server_handle_.mu);
  // The old handle leaves in h and goes to the caller, so no server is destroyed under this lock.
  std::swap(server_handle_.value, h);
  return h;
}

std::shared_ptr<GatewayState> new_gateway_state() { return std::make_shared<GatewayState>(); }

UpstreamSplit split_upstream_url(std::string_view url) {
  std::string_view base = url.substr(0, url.find('?'));
  size_t scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return {std::string(base), {}};
  // The search starts past "://" so that its slashes are not taken for the path.
  size_t slash = base.find('/', scheme_end + 3);
  if (slash == std::string_view::npos) return {std::string(base), {}};
  std::string_view path = base.substr(slash);
  // A path of "/" alone becomes empty, while "/a//" keeps "/a/".
  if (path.ends_with('/')) path.remove_suffix(1);
  return {std::string(base.substr(0, slash)), std::string(path)};
}

std::string gateway_local_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string build_gateway_url(std::string_view upstream_base_url, uint16_t port) {
  return gateway_local_url(port) + split_upstream_url(upstream_base_url).prefix;
}

uint64_t gateway_max_body_from_setting(const std::optional<std::string>& value) {
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
  // cannot overflow.
  if (!value || value->empty() || value->size() > 19) return kDefaultGatewayMaxBodyBytes;
  uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return kDefaultGatewayMaxBodyBytes;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n == 0 ? kDefaultGatewayMaxBodyBytes : n;
}

}  // namespace tarnwick
