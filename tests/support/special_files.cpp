#include "support/special_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tarnwick::test {

IdleFifo::IdleFifo(const std::filesystem::path& path) : path_(path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  unblocker_ = std::thread([this] {
    while (!done_) {
      // Succeeds only while a reader has the FIFO open; closing at once ends
      // that reader's read with end of file.
      int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

IdleFifo::~IdleFifo() {
  done_ = true;
  unblocker_.join();
}

}  // namespace tarnwick::test
