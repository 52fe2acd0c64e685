#pragma once
// A lock that serves its waiters in the order they asked. Keystrokes that
// queue behind a slow write to a session must reach it in that order, which
// std::mutex does not promise.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnwick {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> l(m_);
    const uint64_t ticket = next_++;
    cv_.wait(l, [&] { return serving_ == ticket; });
  }
  bool try_lock() {
    std::lock_guard<std::mutex> l(m_);
    if (next_ != serving_) return false;
    ++next_;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> l(m_);
      ++serving_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

}  // namespace tarnwick
