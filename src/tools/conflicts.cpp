/*
 * Lists the copies of one tool's command and turns the report into JSON. Copies come first from
 * PATH in search order, then from npm's global bin folder if that path is not listed yet, and each
 * is run to learn whether it works and what it prints. The conflict flag is worked out last, from
 * the finished list. A working copy is started twice, so a call is not cheap.
 */
#include "tools/conflicts.h"

#include <filesystem>
#include <system_error>

#include "common/utf8.h"
#include "platform/path_search.h"
#include "tool_catalogue/tool_catalogue.h"
#include "tools/tool_process.h"

namespace fs = std::filesystem;

namespace tarnwick {

namespace {

// Paths from PATH entries may carry "//" or "/./"; two spellings of the same
// shim must count as one copy.
std::string normalised(const std::string& p) { return fs::path(p).lexically_normal().string(); }

// The first run alone decides runnable. The version comes from a second run: its stdout, or its
// stderr when stdout is blank. If that run does not finish, the copy stays runnable with version
// 未知.
ToolInstallation probe(const std::string& path, const Env& env) {
  ToolInstallation item;
  item.path = path;
  ToolRun first = run_tool_process({path, "--version"}, env);
  item.runnable = first.finished() && first.result.success();
  if (!item.runnable) {
    item.version = "无法运行";
    return item;
  }
  item.version = "未知";
  ToolRun second = run_tool_process({path, "--version"}, env);
  if (second.finished()) {
    const std::string out = trim_unicode(utf8_lossy(second.result.out));
    const std::string err = trim_unicode(utf8_lossy(second.result.err));
    if (!out.empty())
      item.version = out;
    else if (!err.empty())
      item.version = err;
  }
  return item;
}

}  // namespace

ojson to_json(const ToolInstallation& t) {
  ojson j = ojson::object();
  j["source"] = t.source;
  j["path"] = t.path;
  j["version"] = t.version;
  j["is_default"] = t.is_default;
  j["runnable"] = t.runnable;
  return j;
}

ojson to_json(const ConflictReport& r) {
  ojson j = ojson::object();
  j["has_conflict"] = r.has_conflict;
  ojson items = ojson::array();
  for (const auto& i : r.items) items.push_back(to_json(i));
  j["items"] = std::move(items);
  j["default_path"] = r.default_path ? ojson(*r.default_path) : ojson(nullptr);
  return j;
}

// "npm" is tested before "pip", so a path holding both is "npm". Lowercase "python" matches
// nothing: /usr/lib/python3/bin/x gives "system".
std::string classify_install_path(const std::string& path) {
  if (path.find("npm") != std::string::npos) return "npm";
  if (path.find("node_modules") != std::string::npos) return "npm";
  if (path.find("pip") != std::string::npos) return "pip";
  if (path.find("Python") != std::string::npos) return "pip";
  return "system";
}

Result<ConflictReport> diagnose_tool_conflicts(const std::string& tool_id, const Env& env) {
  const std::string command = command_name_for_tool(tool_id);
  if (command.empty()) return Err("unknown tool");

  ConflictReport report;
  bool first = true;
  for (const fs::path& found : find_executables(command, env)) {
    ToolInstallation item = probe(found.string(), env);
    item.source = classify_install_path(item.path);
    item.is_default = first;
    // Only the first PATH hit becomes the default; a copy found through npm alone leaves
    // default_path empty, which is null in the JSON.
    if (first) report.default_path = item.path;
    first = false;
    report.items.push_back(std::move(item));
  }

  // npm's global shims live in <prefix>/bin; only the prefix is asked of npm.
  ToolRun npm = run_tool_process({"npm", "prefix", "-g"}, env);
  if (npm.finished()) {
    const std::string prefix = trim_unicode(utf8_lossy(npm.result.out));
    if (!prefix.empty()) {
      const std::string candidate = prefix + "/bin/" + command;
      std::error_code ec;
      bool listed = false;
      for (const auto& item : report.items)
        if (normalised(item.path) == normalised(candidate)) listed = true;
      if (!listed && fs::exists(candidate, ec)) {
        ToolInstallation item = probe(candidate, env);
        item.source = "npm";
        item.is_default = false;
        report.items.push_back(std::move(item));
      }
    }
  }

  // No copy or one working copy gives false; one broken copy gives true, and so do two copies even
  // if both run.
  report.has_conflict =
      report.items.size() >= 2 || (report.items.size() == 1 && !report.items.front().runnable);
  return report;
}

}  // namespace tarnwick
