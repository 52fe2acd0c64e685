#include "app/console_command.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/fs.h"
#include "db/database.h"
#include "db/service_settings.h"
#include "db/settings.h"
#include "platform/paths.h"

namespace tarnwick {

namespace {

constexpr const char* kSetSetting = "--set-setting";
constexpr const char* kUsage = "用法: tarnwick --set-setting KEY=VALUE";
// A value longer than this is not a line someone typed or piped on purpose
// (`cat /dev/zero`); it is refused rather than read without end.
constexpr size_t kMaxValueBytes = 64 * 1024;

std::string refused_on_command_line_text(const std::string& key) {
  return key +
         " 不能写在命令行上（其他账户可从进程列表读到，shell 也会记入历史）：请运行 tarnwick " +
         kSetSetting + " " + key + "，再从标准输入输入值";
}

// Switches the terminal's echo off for as long as it lives; the line feed that
// ends the value is still echoed, so the next output starts on a line of its own.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    on_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (on_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  struct termios saved_ {};
  bool on_ = false;
};

// One line without its line feed (nor a carriage return before it). A last
// line without a line feed counts; an input that ends before its first byte
// holds no value at all, which is not the same as an empty line.
Result<std::string> read_value_line(int fd, const std::string& key) {
  std::string line;
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(os_error_text(errno));
    if (n == 0) break;
    any = true;
    if (c == '\n') break;
    if (line.size() == kMaxValueBytes) return Err(key + " 的值过长，未保存");
    line += c;
  }
  if (!any) return Err("未从标准输入读到 " + key + " 的值，未保存");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int store_setting(const std::string& key, const std::string& value, std::ostream& out,
                  std::ostream& err) {
  auto dir = app_data_dir();
  if (!dir) {
    err << "Failed to get app data dir: " << dir.error() << std::endl;
    return 1;
  }
  auto db = Database::init(*dir);
  if (!db) {
    err << db.error() << std::endl;
    return 1;
  }
  if (Status st = set_setting(**db, key, value); !st) {
    err << st.error() << std::endl;
    return 1;
  }
  // The value stays off the console: it may be a password.
  out << key << " 已保存" << std::endl;
  return 0;
}

int set_setting_from_console(const std::string& arg, int in_fd, std::ostream& out,
                             std::ostream& err) {
  const auto eq = arg.find('=');
  if (eq == 0) {
    err << kUsage << std::endl;
    return 2;
  }
  const std::string key = arg.substr(0, eq);
  if (eq != std::string::npos) {
    if (is_secret_setting(key)) {
      err << refused_on_command_line_text(key) << std::endl;
      return 2;
    }
    return store_setting(key, arg.substr(eq + 1), out, err);
  }
  if (!is_secret_setting(key)) {
    err << kUsage << std::endl;
    return 2;
  }
  std::optional<EchoOff> quiet;
  if (::isatty(in_fd)) {
    err << key << " 的值（输入不回显）: " << std::flush;
    quiet.emplace(in_fd);
  }
  Result<std::string> value = read_value_line(in_fd, key);
  quiet.reset();
  if (!value) {
    err << value.error() << std::endl;
    return 1;
  }
  return store_setting(key, *value, out, err);
}

}  // namespace

std::optional<int> run_console_command(const std::vector<std::string>& args, int in_fd,
                                       std::ostream& out, std::ostream& err) {
  if (args.size() < 2 || args[1] != kSetSetting) return std::nullopt;
  if (args.size() != 3) {
    err << kUsage << std::endl;
    return 2;
  }
  return set_setting_from_console(args[2], in_fd, out, err);
}

}  // namespace tarnwick
