#pragma once
// A thread that swaps two paths back and forth (rename with RENAME_EXCHANGE,
// so both names exist at every instant) until it is destroyed: a stand-in for
// another process racing whatever the test runs meanwhile.
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace tarnwick::test {

class PathSwapper {
 public:
  PathSwapper(std::filesystem::path a, std::filesystem::path b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
  ~PathSwapper() {
    stop_ = true;
    thread_.join();
    // An even count leaves both names as they were set up.
    if (swaps_ % 2) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  PathSwapper(const PathSwapper&) = delete;
  PathSwapper& operator=(const PathSwapper&) = delete;
  // Succeeded swaps so far; zero would mean the race never ran.
  long swaps() const { return swaps_; }
  // Whether the last swap call failed (names missing, not one file system).
  bool failed() const { return failed_; }

 private:
  void run() {
    while (!stop_) {
      if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) != 0) {
        failed_ = true;
        return;
      }
      ++swaps_;
    }
  }
  std::filesystem::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

}  // namespace tarnwick::test
