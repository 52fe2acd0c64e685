/*
 * Lets an exchange begin only when the shared budget has room, and charges held bytes to that
 * budget. start() hands a request to the direct or the curl transport with a copy of the client's
 * settings, or returns an exchange that only delivers a refusal. A share counts exact bytes but
 * draws on the atomic count in whole steps.
 */
#include "gateway/upstream_client.h"

#include <stdexcept>

#include <boost/asio/post.hpp>

#include "gateway/gateway_loops.h"
#include "gateway/upstream_internal.h"

namespace tarnwick {

bool HeldAnswers::take(uint64_t n) {
  uint64_t cur = held_.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the budget is tested again and two loops cannot both take
  // the last room.
  do {
    if (cur + n > budget()) return false;
  } while (!held_.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
  return true;
}

namespace {

bool take_up_to(HeldAnswers& answers, uint64_t& taken, uint64_t total) {
  if (total <= taken) return true;
  uint64_t step = HeldAnswers::kStep;
  // Rounds up to whole steps: with 65536 taken and a total of 70000, the missing 4464 bytes take
  // another 65536.
  uint64_t need = (total - taken + step - 1) / step * step;
  if (!answers.take(need)) return false;
  taken += need;
  return true;
}

}  // namespace

bool HeldShare::add(uint64_t n) {
  if (!answers_) return true;
  // Grows even if the budget then refuses; reserve() leaves used_ alone, so announced bytes are
  // not counted twice.
  used_ += n;
  return take_up_to(*answers_, taken_, used_);
}

bool HeldShare::reserve(uint64_t n) {
  return !answers_ || take_up_to(*answers_, taken_, used_ + n);
}

void HeldShare::reset() {
  // What goes back is the rounded amount charged, not used_.
  if (answers_ && taken_) answers_->give_back(taken_);
  used_ = 0;
  taken_ = 0;
}

namespace {

// An exchange refused before it began: the held answers have no room for one
// more. Its outcome comes on the next turn of the loop, never inside start().
class Refused final : public UpstreamExchange, public std::enable_shared_from_this<Refused> {
 public:
  explicit Refused(std::function<void(UpstreamReply)> done) : done_(std::move(done)) {}
  void begin(uint64_t budget) {
    boost::asio::post(current_gateway_loop()->io, [self = shared_from_this(), budget] {
      if (!self->done_) return;
      UpstreamReply reply;
      reply.refusal = AnswerRefusal::budget;
      reply.error = upstream::answers_held_text(budget);
      auto d = std::move(self->done_);
      d(std::move(reply));
    });
  }
  void cancel() override { done_ = nullptr; }

 private:
  std::function<void(UpstreamReply)> done_;
};

}  // namespace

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
  // Nothing is taken here, so several exchanges may pass and a later take can still fail.
  if (!held_.room_for_one()) {
    auto ex = std::make_shared<Refused>(std::move(done));
    ex->begin(held_.budget());
    return ex;
  }
  upstream::Options options;
  options.ca_file = ca_file();
  options.max_reply_bytes = max_reply_bytes();
  options.held = &held_;
  if (upstream::direct_capable(request.url))
    return upstream::start_direct(std::move(request), options, std::move(done));
  return upstream::start_curl(std::move(request), options, std::move(done));
}

}  // namespace tarnwick
