#include "tools/npm_ops.h"

#include <vector>

#include "common/npm_name.h"
#include "common/utf8.h"
#include "tool_catalogue/tool_catalogue.h"
#include "tools/tool_process.h"

namespace tarnwick {

namespace {

struct NpmTexts {
  const char* start_failed;  // npm was found but could not be started
  const char* failed;        // npm ran (or the lookup failed like a shell's would)
  bool trim;
};

// The exit code alone decides; stdout is never reported and warnings on stderr
// of a successful run are dropped. A missing npm reads like the shell's
// "command not found", behind the same prefix as any other npm failure.
Status run_npm(std::vector<std::string> args, const NpmTexts& texts, const Env& env) {
  args.insert(args.begin(), "npm");
  ToolRun run = run_tool_process(std::move(args), env);
  switch (run.kind) {
    case ToolRun::Kind::NotFound:
      return Err(std::string(texts.failed) + "npm: command not found");
    case ToolRun::Kind::StartFailed:
      return Err(texts.start_failed + run.start_error);
    case ToolRun::Kind::Finished:
      break;
  }
  if (run.result.success()) return {};
  std::string err = utf8_lossy(run.result.err);
  return Err(texts.failed + (texts.trim ? trim_unicode(err) : err));
}

Status check_spec(const std::string& spec) {
  if (is_valid_npm_spec(spec)) return {};
  return Err("无效的包名: " + spec);
}

}  // namespace

Result<std::string> install_npm_tool(const std::string& tool_id, const std::string& npm_package,
                                     const Env& env) {
  if (const ToolRow* row = find_tool(tool_id)) {
    if (row->install == InstallWay::BuiltIn) return Err(row->name + " 是内置工具，无需安装");
    if (row->install == InstallWay::VendorPage)
      return Err(row->name + " 请从 " + row->download_page + " 下载安装");
  }
  if (npm_package.empty()) return Err("此工具不支持自动安装");
  if (auto st = check_spec(npm_package); !st) return Err(st.error());
  auto st =
      run_npm({"install", "-g", npm_package}, {"无法执行 npm install: ", "安装失败: ", true}, env);
  if (!st) return Err(st.error());
  return std::string("安装完成");
}

Result<std::string> upgrade_npm_tool(const std::string& tool_id, const Env& env) {
  auto pkg = npm_package_for_tool(tool_id, env);
  if (!pkg) return Err("unknown tool");
  // The package of a built-in row can come from a setting, so it is checked too.
  if (auto st = check_spec(*pkg); !st) return Err(st.error());
  auto st = run_npm({"install", "-g", *pkg + "@latest"},
                    {"无法执行 npm install: ", "升级失败: ", true}, env);
  if (!st) return Err(st.error());
  return std::string("升级完成");
}

Result<std::string> uninstall_npm_tool(const std::string& tool_id, const Env& env) {
  if (const ToolRow* row = find_tool(tool_id); row && row->install == InstallWay::VendorPage)
    return Err(row->name + " 需通过 Windows「设置 → 应用」卸载");
  auto pkg = npm_package_for_tool(tool_id, env);
  if (!pkg) return Err("unknown tool");
  if (auto st = check_spec(*pkg); !st) return Err(st.error());
  auto st =
      run_npm({"uninstall", "-g", *pkg}, {"无法执行 npm uninstall: ", "卸载失败: ", true}, env);
  if (!st) return Err(st.error());
  return std::string("卸载完成");
}

Result<std::string> install_npm_package(const std::string& pkg, const Env& env) {
  if (auto st = check_spec(pkg); !st) return Err(st.error());
  auto st = run_npm({"install", "-g", pkg}, {"执行失败: ", "安装失败: ", false}, env);
  if (!st) return Err(st.error());
  return pkg + " 安装成功";
}

}  // namespace tarnwick
