#pragma once
// The gateway's own upstream client. Unlike the program's general HTTP client it
// must relay heads and bodies byte for byte: it never decompresses, keeps every
// reply header with its duplicates, and sends exactly the headers it is given.
// Exchanges run on the gateway's loops (gateway_loops.h): plain http straight
// over a keep-alive pool per origin, everything else through one curl multi
// handle per loop (upstream_internal.h); no thread waits for a transfer.
#include <atomic>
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

// The most the gateway reads of one upstream answer: its head, its body and
// the body's framing together. No model's answer comes near it; an upstream
// that sends more (or never ends) gets its connection closed, and the caller
// a 502, rather than the gateway holding whatever it is sent.
inline constexpr uint64_t kMaxUpstreamReplyBytes = uint64_t{64} << 20;

// The most all answers held at one time may take together, with the requests
// being read or forwarded. Each answer is held whole until its caller has it,
// and each request until its exchange ends, so without it the sum grows with
// the number of callers; past it an answer or a request is refused with 503
// rather than held.
inline constexpr uint64_t kMaxHeldAnswerBytes = uint64_t{512} << 20;

// The one count of what the held answers and requests take, shared by every
// loop.
class HeldAnswers {
 public:
  // The budget is taken in steps of this many bytes, so that an answer touches
  // the shared count once or twice rather than on every read.
  static constexpr uint64_t kStep = 64 * 1024;

  // Takes `n` bytes of the budget; false, and nothing taken, when they do not fit.
  bool take(uint64_t n);
  void give_back(uint64_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }
  // Whether the budget has room for the first step of one more answer.
  bool room_for_one() const { return held_.load(std::memory_order_relaxed) + kStep <= budget(); }
  uint64_t held() const { return held_.load(std::memory_order_relaxed); }
  uint64_t budget() const { return budget_.load(std::memory_order_relaxed); }
  void set_budget(uint64_t v) { budget_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> budget_{kMaxHeldAnswerBytes};
};

// What a caller is told when the budget has no room for its request (its
// head, or its body as announced or as read so far).
std::string requests_held_text(uint64_t budget);

// One answer's or request's share of the budget: grows with it, and goes back
// when it is dropped (moved along with the body it stands for). The count
// is the client's, which outlives every share that still holds some of it:
// a share lives in an exchange that is given back when it is cancelled or
// ends, or in a caller's connection, which holds the gateway's state and with
// it the client.
class HeldShare {
 public:
  HeldShare() = default;
  explicit HeldShare(HeldAnswers* answers) : answers_(answers) {}
  HeldShare(HeldShare&& o) noexcept { *this = std::move(o); }
  HeldShare& operator=(HeldShare&& o) noexcept {
    if (this != &o) {
      reset();
      answers_ = std::exchange(o.answers_, nullptr);
      used_ = std::exchange(o.used_, 0);
      taken_ = std::exchange(o.taken_, 0);
    }
    return *this;
  }
  ~HeldShare() { reset(); }

  // Counts `n` more bytes of the answer; false when the budget has no room.
  bool add(uint64_t n);
  // Takes at once what `n` more bytes will need (an announced length), so that
  // an answer that cannot be held is refused before its body is read rather
  // than part of the way through it; false when the budget has no room.
  bool reserve(uint64_t n);
  // Gives back all of it; the share counts from nothing again.
  void reset();

 private:
  HeldAnswers* answers_ = nullptr;
  uint64_t used_ = 0;
  uint64_t taken_ = 0;
};

// Why the gateway itself refused an answer (the reply then has no head); what
// the caller gets for it is gateway_unanswered.h's.
enum class AnswerRefusal {
  none,
  // Larger than the bound on one answer.
  too_large,
  // What is held would pass the budget with it.
  budget,
};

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
  // Without a head: whether the gateway refused the answer, and whether the
  // final head had come by then (`status` and `head_time` are then its).
  AnswerRefusal refusal = AnswerRefusal::none;
  bool refused_after_head = false;
  // The body's share of the held answers' budget.
  HeldShare held;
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

  // The bound on one answer; kMaxUpstreamReplyBytes unless a test sets less.
  void set_max_reply_bytes(uint64_t v) { max_reply_bytes_.store(v, std::memory_order_relaxed); }
  uint64_t max_reply_bytes() const { return max_reply_bytes_.load(std::memory_order_relaxed); }

  // What every answer of this client is held under; kMaxHeldAnswerBytes unless
  // a test sets less.
  HeldAnswers& held_answers() { return held_; }

 private:
  HeldAnswers held_;
  mutable std::mutex ca_mu_;
  std::string ca_file_;
  std::atomic<uint64_t> max_reply_bytes_{kMaxUpstreamReplyBytes};
};

}  // namespace tarnwick
