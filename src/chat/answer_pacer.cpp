/*
 * Spaces out the events of a growing answer by charging each one for its length. changed() either
 * sends or marks the answer held; tick() and flush() act only on a held answer, so neither repeats
 * one already sent. Each send passes through send_now, which sets the wait that due() tests next.
 */
#include "chat/answer_pacer.h"

#include <algorithm>
#include <utility>

namespace tarnwick {

AnswerPacer::AnswerPacer(const Clock& clock, AnswerPace pace, std::function<void()> send)
    : clock_(clock), pace_(pace), send_(std::move(send)) {}

bool AnswerPacer::due(std::chrono::steady_clock::time_point now) const {
  return !last_sent_ || now - *last_sent_ >= wait_;
}

void AnswerPacer::send_now(std::chrono::steady_clock::time_point now) {
  held_ = false;
  last_sent_ = now;
  // Worked out in seconds and capped far past any turn, so that no length
  // overflows the count of nanoseconds.
  const double paid = static_cast<double>(length_) / static_cast<double>(pace_.bytes_per_second);
  // At 131072 bytes per second, 65536 bytes wait 500 ms; 1000 bytes fall back to a 50 ms interval.
  wait_ = std::max<std::chrono::nanoseconds>(
      pace_.interval, std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::duration<double>(std::min(paid, 1e6))));
  if (send_) send_();
}

void AnswerPacer::changed(size_t length) {
  length_ = length;
  const auto now = clock_.steady();
  if (due(now)) {
    send_now(now);
  } else {
    held_ = true;
  }
}

void AnswerPacer::tick() {
  if (!held_) return;
  const auto now = clock_.steady();
  if (due(now)) send_now(now);
}

void AnswerPacer::flush() {
  if (held_) send_now(clock_.steady());
}

}  // namespace tarnwick
