#include "process/shell_open.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/fs.h"
#include "process/runner.h"

namespace tarnwick {
namespace {

std::string trim_ascii(std::string s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string read_all_from_start(int fd) {
  std::string out;
  char buf[4096];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
  return out;
}

// Most openers hand the target to a running program and return at once; the
// generic fallback runs the browser in the foreground. Past this we take the
// target as opened rather than hold the caller for the browser's lifetime.
constexpr auto kOpenerWait = std::chrono::seconds(5);

}  // namespace

Status shell_open(const std::string& target) {
  if (target.empty()) return Err("nothing to open: the target is empty");
  // xdg-open has no "--"; a leading dash would be read as one of its options.
  if (target[0] == '-') return Err("refusing to open a target that begins with \"-\"");

  // The opener's stderr goes to an anonymous file, not a pipe: whatever it
  // starts inherits the descriptor and must not die of SIGPIPE once we stop
  // reading.
  int errfd = ::memfd_create("xdg-open-stderr", MFD_CLOEXEC);
  if (errfd < 0) return Err(os_error_text(errno));
  ProcessSpec spec;
  spec.argv = {"xdg-open", target};
  ChildStdio stdio;
  stdio.err = StdioMode::Fd;
  stdio.err_fd = errfd;
  auto child = spawn_child(spec, stdio);
  if (!child) {
    ::close(errfd);
    return Err("xdg-open: " + child.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
  std::optional<int> st;
  while (!(st = child->try_wait())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      child->detach();
      ::close(errfd);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string err = trim_ascii(read_all_from_start(errfd));
  ::close(errfd);
  if (auto code = exit_code_of(*st); code && *code == 0) return {};
  if (!err.empty()) return Err(err);
  if (auto code = exit_code_of(*st))
    return Err("xdg-open failed with exit code " + std::to_string(*code));
  return Err("xdg-open was ended by signal " + std::to_string(signal_of(*st).value_or(0)));
}

}  // namespace tarnwick
