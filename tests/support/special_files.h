#pragma once
// Files that are not regular files, for readers that must refuse them rather
// than wait on them or read them forever.
#include <atomic>
#include <filesystem>
#include <thread>

namespace tarnwick::test {

// A FIFO at `path` that nobody writes to. While it lives, a helper keeps
// opening and closing the writing end whenever a reader waits on it, so a
// reader that blocks on the FIFO gets an empty file and the test can tell
// instead of hanging.
class IdleFifo {
 public:
  explicit IdleFifo(const std::filesystem::path& path);
  ~IdleFifo();
  IdleFifo(const IdleFifo&) = delete;
  IdleFifo& operator=(const IdleFifo&) = delete;

 private:
  std::filesystem::path path_;
  std::atomic<bool> done_{false};
  std::thread unblocker_;
};

}  // namespace tarnwick::test
