#include "chat/answer_pacer.h"

#include <utility>

namespace tarnwick {

AnswerPacer::AnswerPacer(const Clock& clock, std::chrono::milliseconds interval,
                         std::function<void()> send)
    : clock_(clock), interval_(interval), send_(std::move(send)) {}

bool AnswerPacer::due(std::chrono::system_clock::time_point now) const {
  // A clock set back counts as due, so a jump of the wall clock cannot hold
  // the answer back until the clock has caught up again.
  return !last_sent_ || now < *last_sent_ || now - *last_sent_ >= interval_;
}

void AnswerPacer::send_now(std::chrono::system_clock::time_point now) {
  held_ = false;
  last_sent_ = now;
  if (send_) send_();
}

void AnswerPacer::changed() {
  const auto now = clock_.now();
  if (due(now)) {
    send_now(now);
  } else {
    held_ = true;
  }
}

void AnswerPacer::tick() {
  if (!held_) return;
  const auto now = clock_.now();
  if (due(now)) send_now(now);
}

void AnswerPacer::flush() {
  if (held_) send_now(clock_.now());
}

}  // namespace tarnwick
