#include "common/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/temp_dir.h"

namespace tarnwick {

void append_log_line(const std::filesystem::path& file, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  int fd;
  do fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  // A single write keeps the line whole next to other writers; a short write
  // is not retried, since a second write could land after someone else's line.
  ssize_t n;
  do n = ::write(fd, buf.data(), buf.size());
  while (n < 0 && errno == EINTR);
  (void)n;
  ::close(fd);
}

void append_temp_log(std::string_view file_name, std::string_view line) {
  append_log_line(per_user_temp_dir() / std::string(file_name), line);
}

void append_debug_log(std::string_view line) { append_temp_log("tarnwick_debug.log", line); }

}  // namespace tarnwick
