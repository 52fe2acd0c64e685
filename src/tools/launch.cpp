/*
 * Starts a tool inside a new terminal window. The launch finds the tool's row, checks that its
 * command is on PATH, reads a token if the row asks for one, and hands a detached process the
 * terminal's arguments, built around a fixed shell script. Problems found before or while starting
 * the terminal come back as an error.
 */
#include "tools/launch.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/path_search.h"
#include "platform/paths.h"
#include "process/runner.h"
#include "tool_catalogue/tool_catalogue.h"
#include "tools/detection.h"
#include "tools/tool_process.h"

namespace fs = std::filesystem;

namespace tarnwick {

namespace {

// The token a tool keeps in its own credentials file, when it has one.
std::optional<std::string> read_access_token(const ToolRow& row, const Env& env) {
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  const fs::path file = *home / row.config_file;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // With exceptions turned off, broken JSON gives a discarded value, so a damaged file means no
  // token and the launch goes on.
  json doc = json::parse(buf.str(), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  // The key read there is fixed, so another row that sets launch_token_var must keep its token
  // under the same key.
  return qoder_access_token(doc);
}

}  // namespace

std::optional<std::string> qoder_access_token(const json& credentials) {
  if (!credentials.is_object()) return std::nullopt;
  auto it = credentials.find("personal_access_token");
  if (it == credentials.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "trap : INT" sets a handler instead of ignoring the signal. A child gets the default action back
// for a handled signal but inherits an ignored one, so with "trap '' INT" Ctrl+C would no longer
// end the tool by default.
const std::string& launch_script() {
  // Ctrl+C ends the tool, not this script, so the Enter prompt still shows.
  static const std::string script =
      "printf '\\n'\n"
      "printf '\\033[36m%s\\033[0m\\n' '  ╔══════════════════════════════════════╗'\n"
      "printf '\\033[36m%s\\033[0m\\n' '  ║                                      ║'\n"
      "printf '\\033[33m%s%s%s\\033[0m\\n' '  ║  Tarnwick CN 正在为您启动 ' \"$2\" '  ║'\n"
      "printf '\\033[36m%s\\033[0m\\n' '  ║  请稍后...                            ║'\n"
      "printf '\\033[36m%s\\033[0m\\n' '  ║                                      ║'\n"
      "printf '\\033[36m%s\\033[0m\\n' '  ╚══════════════════════════════════════╝'\n"
      "printf '\\n'\n"
      "printf '\\033[90m%s\\033[0m\\n' '  提示: 按 Ctrl+C 可随时终止程序'\n"
      "printf '\\n'\n"
      "trap : INT\n"
      "\"$3\"\n"
      "printf '\\n%s' '按 Enter 关闭'\n"
      "read _ || :\n"
      "trap - INT\n"
      "exec \"${SHELL:-/bin/sh}\"\n";
  return script;
}

std::vector<std::string> launch_argv(const std::string& terminal, const std::string& title,
                                     const std::string& launch_name, const std::string& command) {
  // sh -c takes the word after the script as $0; without the extra "sh" the title would land there
  // and each parameter would shift by one.
  return {terminal,        "-T", title, "-e",        "/bin/sh", "-c",
          launch_script(), "sh", title, launch_name, command};
}

Status launch_tool(const std::string& tool_id, const std::string& terminal, const Env& env) {
  const ToolRow* row = find_tool(tool_id);
  if (!row || row->launch_name.empty() || row->commands.empty()) return Err("未知工具: " + tool_id);
  const std::string& command = row->commands.front();

  if (!resolve_executable(command, env)) return Err(command + " 未安装或不在 PATH 中，请先安装");

  std::optional<std::string> token;
  if (!row->launch_token_var.empty()) token = read_access_token(*row, env);

  const std::string title = "Tarnwick - " + row->launch_name;
  auto argv = launch_argv(terminal, title, row->launch_name, command);
  // A terminal given with a slash is used as it stands. A bare name is resolved along env's PATH,
  // and argv[0] must be replaced before argv is moved into the spec.
  if (terminal.find('/') == std::string::npos) {
    auto found = find_executables(terminal, env);
    if (found.empty())
      return Err("启动 " + command + " 失败: No such file or directory (os error 2)");
    argv[0] = found.front().string();
  }
  ProcessSpec spec = tool_process_spec(std::move(argv), env);
  // Passed in the environment because process listings commonly show arguments.
  if (token) spec.env_set[row->launch_token_var] = *token;
  if (auto st = spawn_detached(spec); !st) return Err("启动 " + command + " 失败: " + st.error());
  return {};
}

}  // namespace tarnwick
