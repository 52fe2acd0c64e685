#include "app/console_command.h"

#include "db/database.h"
#include "db/settings.h"
#include "platform/paths.h"

namespace tarnwick {

namespace {

constexpr const char* kSetSetting = "--set-setting";
constexpr const char* kUsage = "用法: tarnwick --set-setting KEY=VALUE";

int set_setting_from_console(const std::string& pair, std::ostream& out, std::ostream& err) {
  const auto eq = pair.find('=');
  if (eq == std::string::npos || eq == 0) {
    err << kUsage << std::endl;
    return 2;
  }
  const std::string key = pair.substr(0, eq);
  const std::string value = pair.substr(eq + 1);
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

}  // namespace

std::optional<int> run_console_command(const std::vector<std::string>& args, std::ostream& out,
                                       std::ostream& err) {
  if (args.size() < 2 || args[1] != kSetSetting) return std::nullopt;
  if (args.size() != 3) {
    err << kUsage << std::endl;
    return 2;
  }
  return set_setting_from_console(args[2], out, err);
}

}  // namespace tarnwick
