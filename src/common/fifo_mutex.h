#pragma once
// A mutex that hands itself over in the order it was asked for. A thread that
// lets go and asks again at once queues behind those already waiting, where a
// plain mutex lets it take the lock back before a sleeping waiter has woken:
// work done in many short holds then still starves the others for all of it.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnwick {

class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock() {
    std::unique_lock<std::mutex> guard(mu_);
    const uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }

  void unlock() {
    bool waited;
    {
      std::lock_guard<std::mutex> guard(mu_);
      ++serving_;
      waited = next_ != serving_;
    }
    if (waited) turn_.notify_all();
  }

  // Threads queued behind the holder.
  uint64_t waiting() const {
    std::lock_guard<std::mutex> guard(mu_);
    return next_ - serving_ - (next_ != serving_ ? 1 : 0);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // the ticket the next caller of lock() draws
  uint64_t serving_ = 0;  // the ticket that holds the lock, or next_ when free
};

}  // namespace tarnwick
