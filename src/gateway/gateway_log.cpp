#include "gateway/gateway_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/json.h"
#include "common/time_format.h"
#include "gateway/gateway_loops.h"

namespace tarnwick {

namespace {

// Turning the clock into local time takes a process-wide lock and a look at the
// zone file; every record of one second under one zone has the same text, so
// each thread keeps the last one it made.
std::string local_timestamp(const Clock& clock) {
  struct Last {
    time_t second = -1;
    std::string zone;
    std::string text;
  };
  thread_local Last last;
  auto now = clock.now();
  time_t second = std::chrono::system_clock::to_time_t(now);
  const char* tz = std::getenv("TZ");
  std::string_view zone = tz ? std::string_view(tz) : std::string_view("\x01");
  if (second != last.second || zone != last.zone) {
    last.text =
        format_local(std::chrono::system_clock::from_time_t(second), "%Y-%m-%dT%H:%M:%S%:z");
    last.second = second;
    last.zone.assign(zone);
  }
  return last.text;
}

// JSON text of a string exactly as the JSON library writes it; plain ASCII
// without anything to escape is copied as is.
void append_json_string(std::string& out, const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += dump_json(ojson(s));
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

int open_log(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opening the file for every record costs more than the rest of a forwarded
// request, so each thread keeps the file it wrote last open for appending.
// What an open per record would notice is still noticed: a deleted file
// (no link left) is made again at the next write, and a file moved away or
// replaced is let go within a second, when the path names another file. A
// loop writes once per turn, so the look at the file is made once per turn.
struct OpenLog {
  std::string path;
  int fd = -1;
  std::chrono::steady_clock::time_point checked{};
  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~OpenLog() { drop(); }
};

int log_fd(const std::string& logs, const std::string& file) {
  thread_local OpenLog open;
  auto now = gateway_clock().steady();
  if (open.fd >= 0 && open.path == file) {
    struct stat st {};
    bool same = ::fstat(open.fd, &st) == 0 && st.st_nlink > 0;
    if (same && now - open.checked >= std::chrono::seconds(1)) {
      struct stat at_path {};
      same = ::lstat(file.c_str(), &at_path) == 0 && at_path.st_dev == st.st_dev &&
             at_path.st_ino == st.st_ino;
      open.checked = now;
    }
    if (same) return open.fd;
  }
  open.drop();
  int fd = open_log(file);
  if (fd < 0 && errno == ENOENT) {
    // The folder is made when it is missing, not looked for on every record.
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);  // a failure shows as a failed open
    fd = open_log(file);
  }
  if (fd < 0) return -1;
  open.path = file;
  open.fd = fd;
  open.checked = now;
  return fd;
}

// One write keeps the lines whole next to other writers; a short write is not
// retried, since a second write could land after someone else's line.
void append_lines(const std::string& logs, const std::string& file, std::string_view lines) {
  int fd = log_fd(logs, file);
  if (fd < 0) return;
  ssize_t n;
  do n = ::write(fd, lines.data(), lines.size());
  while (n < 0 && errno == EINTR);
  (void)n;
}

struct PendingLog {
  std::string logs;
  std::string file;
  std::string lines;
};
thread_local PendingLog t_pending;

void flush_pending_log() {
  PendingLog& p = t_pending;
  if (p.lines.empty()) return;
  append_lines(p.logs, p.file, p.lines);
  p.lines.clear();
}

}  // namespace

void append_gateway_request_log(const std::string& app_data_dir, const GatewayRequestLog& record,
                                const Clock& clock) {
  // Written field by field in the record's order: this runs once per request on
  // the gateway's loop.
  std::string line;
  line.reserve(256);
  line += "{\"timestamp\":\"";
  line += local_timestamp(clock);
  line += "\",\"tool_id\":";
  append_json_string(line, record.tool_id);
  line += ",\"model\":";
  append_json_string(line, record.model);
  line += ",\"request_length\":";
  line += std::to_string(record.request_length);
  line += ",\"response_status\":";
  line += std::to_string(record.response_status);
  line += ",\"response_length\":";
  line += std::to_string(record.response_length);
  line += ",\"duration_ms\":";
  line += std::to_string(record.duration_ms);
  line += ",\"success\":";
  line += record.success ? "true" : "false";
  line += ",\"error\":";
  if (record.error) {
    append_json_string(line, *record.error);
  } else {
    line += "null";
  }
  line += "}\n";

  // Forward slashes on purpose: the path is text, as the record's readers expect.
  std::string logs = app_data_dir + "/logs";
  std::string file = logs + "/api_log.jsonl";
  if (current_gateway_loop()) {
    // A loop's records of one turn go out together when the turn ends.
    PendingLog& p = t_pending;
    if (!p.lines.empty() && p.file != file) flush_pending_log();
    bool first = p.lines.empty();
    if (first) {
      p.logs = std::move(logs);
      p.file = std::move(file);
    }
    p.lines += line;
    if (first) at_turn_end(flush_pending_log);
    return;
  }
  append_lines(logs, file, line);
}

}  // namespace tarnwick
