#pragma once
// The local gateway's shared state: one per process, held through a shared
// pointer by the application, the server, the start-up task and every request in
// flight. Each field sits behind its own reader-writer lock that is held only to
// copy or replace that one value; no two of them are ever held together.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

class UpstreamClient;
class GatewayServer;

inline constexpr uint16_t kDefaultGatewayPort = 7899;
// The setting that bounds a forwarded request body, and its default (256 MiB).
inline constexpr std::string_view kGatewayMaxBodyBytesKey = "gateway_max_body_bytes";
inline constexpr uint64_t kDefaultGatewayMaxBodyBytes = 268435456;

// What one caller may hold of the gateway. A head must arrive whole within
// `head_timeout` of the connection's start (or of its first byte after an idle
// spell), a kept-alive connection may sit idle for `idle_timeout`, and past
// `max_connections` open connections a new one is closed as soon as it is
// accepted; 0 takes a quarter of the process's descriptor limit, at most 4096,
// so that a flood never takes the descriptors the rest of the program needs.
struct GatewayConnectionLimits {
  std::chrono::milliseconds head_timeout{60'000};
  std::chrono::milliseconds idle_timeout{75'000};
  size_t max_connections = 0;
};

// What the gateway refused or ended, counted where it happens, so that tests
// and benchmarks read it instead of inferring it from sockets and timing.
// Nothing of it goes on the wire.
struct GatewayCounters {
  std::atomic<uint64_t> other_account{0};    // another account's caller, or an unknown one
  std::atomic<uint64_t> host_refused{0};     // a Host that does not name the gateway
  std::atomic<uint64_t> browser_refused{0};  // what a browser sends for another site
  std::atomic<uint64_t> coding_refused{0};   // a body framing the gateway does not forward
  std::atomic<uint64_t> size_refused{0};     // a body over the bound
  std::atomic<uint64_t> malformed{0};        // a head the parser or the checks refused
  std::atomic<uint64_t> head_timeouts{0};
  std::atomic<uint64_t> idle_timeouts{0};
  std::atomic<uint64_t> over_cap{0};           // closed at once past the connection cap
  std::atomic<uint64_t> upstream_errors{0};    // no answer head from the upstream
  std::atomic<uint64_t> answers_too_large{0};  // 502: an answer past the bound on one
  std::atomic<uint64_t> held_refused{0};       // 503: no room for an answer in the budget
  std::atomic<uint64_t> requests_unheld{0};    // 503: no room for a request's head or body
  std::atomic<uint64_t> callers_gone{0};       // an exchange dropped as its caller left

  static void bump(std::atomic<uint64_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }
};

// The cap `max_connections` 0 stands for, from the descriptor limit now.
size_t default_gateway_connection_cap();

// Where a forwarded request goes and with which key, read as one unit so that a
// request never pairs one provider's key with another provider's origin.
struct UpstreamSnapshot {
  std::string origin;
  std::string prefix;
  std::string api_key;
};

class GatewayState : public std::enable_shared_from_this<GatewayState> {
 public:
  GatewayState();
  ~GatewayState();
  GatewayState(const GatewayState&) = delete;
  GatewayState& operator=(const GatewayState&) = delete;

  // Shared by every request without a lock; it pools upstream connections.
  UpstreamClient& client() { return *client_; }

  std::string upstream_origin() const;
  void set_upstream_origin(std::string v);
  std::string upstream_path_prefix() const;
  void set_upstream_path_prefix(std::string v);
  std::string api_key() const;
  void set_api_key(std::string v);
  uint16_t port() const;
  void set_port(uint16_t v);
  std::string app_data_dir() const;
  void set_app_data_dir(std::string v);

  // Replaces origin, prefix and key so that no reader of upstream() sees a mix
  // of old and new values. Each field is still written under its own lock.
  void set_upstream(std::string origin, std::string prefix, std::string api_key);
  UpstreamSnapshot upstream() const;

  // The largest request body that is read and forwarded; a longer one is
  // answered with 413 and not read.
  uint64_t max_body_bytes() const { return max_body_bytes_.load(std::memory_order_relaxed); }
  void set_max_body_bytes(uint64_t v) { max_body_bytes_.store(v, std::memory_order_relaxed); }

  GatewayCounters& counters() { return counters_; }

  // Read by a server when it binds; a running server keeps the limits it had.
  GatewayConnectionLimits connection_limits() const;
  void set_connection_limits(GatewayConnectionLimits v);

  // `running` carries a generation: every switch to true starts a new one, and a
  // server that ends by itself clears the flag only while its own generation is
  // current, so a late-ending old server cannot mark a newer one as stopped.
  bool running() const;
  // Returns the generation now current (a new one when `v` is true).
  uint64_t set_running(bool v);
  std::pair<bool, uint64_t> running_generation() const;
  // Clears the flag if `generation` is still current; returns whether it did.
  bool clear_running_if(uint64_t generation);

  // The server started last, kept only so that it can be cancelled.
  std::shared_ptr<GatewayServer> server_handle() const;
  std::shared_ptr<GatewayServer> exchange_server_handle(std::shared_ptr<GatewayServer> h);

  // Serialises start, stop and the start-up task with each other (a plain
  // mutex, never held by request handling).
  std::mutex& lifecycle_mutex() { return lifecycle_; }

 private:
  template <class T>
  struct Guarded {
    mutable std::shared_mutex mu;
    T value{};
    T get() const {
      std::shared_lock lock(mu);
      return value;
    }
    // The old value leaves in `v` and is destroyed after the lock is released.
    void set(T v) {
      std::unique_lock lock(mu);
      std::swap(value, v);
    }
  };

  void upstream_write_begin();
  void upstream_write_end();

  std::unique_ptr<UpstreamClient> client_;
  Guarded<std::string> upstream_origin_;
  Guarded<std::string> upstream_path_prefix_;
  Guarded<std::string> api_key_;
  Guarded<uint16_t> port_;
  mutable std::shared_mutex running_mu_;
  bool running_ = false;
  uint64_t running_generation_ = 0;
  Guarded<std::shared_ptr<GatewayServer>> server_handle_;
  Guarded<std::string> app_data_dir_;

  // A sequence check over the three upstream fields: readers retry while a
  // writer is between its first and last field write, or when one finished
  // during their read. No lock is taken for it.
  std::atomic<uint32_t> upstream_writers_{0};
  std::atomic<uint64_t> upstream_version_{0};

  std::mutex lifecycle_;
  Guarded<GatewayConnectionLimits> connection_limits_;
  std::atomic<uint64_t> max_body_bytes_{kDefaultGatewayMaxBodyBytes};
  GatewayCounters counters_;
};

// A new state with empty texts, port 7899, not running and no server.
std::shared_ptr<GatewayState> new_gateway_state();

struct UpstreamSplit {
  std::string origin;
  std::string prefix;
  bool operator==(const UpstreamSplit&) const = default;
};

// Cuts a base URL into the part before its path and the path without one
// trailing "/". A query is dropped; nothing else is normalised.
UpstreamSplit split_upstream_url(std::string_view url);

// "http://127.0.0.1:<port>" followed by the base URL's path prefix.
std::string build_gateway_url(std::string_view upstream_base_url, uint16_t port);
// "http://127.0.0.1:<port>".
std::string gateway_local_url(uint16_t port);

// The body bound a stored setting names: a whole number of bytes from 1 up;
// the default when the setting is absent or holds anything else.
uint64_t gateway_max_body_from_setting(const std::optional<std::string>& value);

}  // namespace tarnwick
