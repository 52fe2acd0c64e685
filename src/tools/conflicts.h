#pragma once
// Finds every copy of a tool's command (along PATH and in npm's global bin
// folder), runs each with "--version" and tells whether there is a conflict.
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

struct ToolInstallation {
  std::string source;  // "npm", "pip" or "system"
  std::string path;
  std::string version;  // the whole trimmed output, "未知" or "无法运行"
  bool is_default = false;
  bool runnable = false;
};

struct ConflictReport {
  bool has_conflict = false;
  std::vector<ToolInstallation> items;
  std::optional<std::string> default_path;
};

ojson to_json(const ToolInstallation& t);
ojson to_json(const ConflictReport& r);

// By path text, case-sensitive: "npm" or "node_modules" -> "npm",
// "pip" or "Python" -> "pip", else "system".
std::string classify_install_path(const std::string& path);

Result<ConflictReport> diagnose_tool_conflicts(const std::string& tool_id,
                                               const Env& env = process_env());

}  // namespace tarnwick
