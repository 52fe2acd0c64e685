/*
 * Writes diagnostic lines to standard error, at once outside a gateway loop and gathered per turn
 * on one. The gathered text is thread-local, so it needs no lock.
 */
#include "gateway/gateway_stderr.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "gateway/gateway_loops.h"

namespace tarnwick {

namespace {

void write_all(int fd, std::string_view s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any error but an interrupted call drops the rest silently.
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The lines a loop made during its current turn, written together at its end.
thread_local std::string t_stderr_lines;

void flush_stderr_lines() {
  write_all(STDERR_FILENO, t_stderr_lines);
  t_stderr_lines.clear();
}

}  // namespace

void gateway_stderr_line(std::string_view line) {
  if (current_gateway_loop()) {
    bool first = t_stderr_lines.empty();
    t_stderr_lines.append(line);
    t_stderr_lines += '\n';
    // Only the line that finds the text empty registers the flush, which empties it again for the
    // next turn.
    if (first) at_turn_end(flush_stderr_lines);
    return;
  }
  std::string s;
  s.reserve(line.size() + 1);
  s.append(line);
  s += '\n';
  write_all(STDERR_FILENO, s);
}

}  // namespace tarnwick
