#include "common/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/temp_dir.h"

namespace tarnwick {

namespace {

int open_log(const std::filesystem::path& file) {
  int fd;
  do fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

void write_line(int fd, const std::string& buf) {
  // A single write keeps the line whole next to other writers; a short write
  // is not retried, since a second write could land after someone else's line.
  ssize_t n;
  do n = ::write(fd, buf.data(), buf.size());
  while (n < 0 && errno == EINTR);
  (void)n;
}

// The line's start, cut at a character boundary, and its whole length.
std::string cut_line(std::string_view line, size_t max_bytes) {
  if (line.size() <= max_bytes) return std::string(line);
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  std::string out(line.substr(0, end));
  out += " …[cut, " + std::to_string(line.size()) + " bytes]";
  return out;
}

}  // namespace

void append_log_line(const std::filesystem::path& file, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  const int fd = open_log(file);
  if (fd < 0) return;
  write_line(fd, buf);
  ::close(fd);
}

void append_log_line(const std::filesystem::path& file, std::string_view line,
                     const LogLimits& limits) {
  std::string buf = cut_line(line, limits.max_line_bytes);
  buf += '\n';
  int fd = open_log(file);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<size_t>(st.st_size) + buf.size() > limits.max_file_bytes) {
    // Two writers may rotate at once; one of them then moves a file holding a
    // line or two, which a trace can afford.
    ::close(fd);
    std::filesystem::path older = file;
    older += ".1";
    if (::rename(file.c_str(), older.c_str()) != 0) return;
    fd = open_log(file);
    if (fd < 0) return;
  }
  write_line(fd, buf);
  ::close(fd);
}

void append_temp_log(std::string_view file_name, std::string_view line) {
  append_log_line(per_user_temp_dir() / std::string(file_name), line);
}

void append_debug_log(std::string_view line) { append_temp_log("tarnwick_debug.log", line); }

}  // namespace tarnwick
