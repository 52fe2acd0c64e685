#pragma once
// Which tools and supporting programs are on the machine. Detection starts no
// process: it reads the environment and asks the file system whether paths
// exist, so it is cheap enough to run on every call.
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/json.h"
#include "common/result.h"
#include "db/records.h"

namespace tarnwick {

struct DetectedTool {
  std::string tool_id;
  std::string tool_name;
  std::string icon;
  bool installed = false;
  std::string config_dir;
  std::string command;
};

ojson to_json(const DetectedTool& t);

// Whether the command name is an executable along env's PATH.
bool resolve_executable(std::string_view name, const Env& env = process_env());

// The environment items, then the detection rows; empty when there is no home.
std::vector<DetectedTool> detect_tools_detail(const Env& env = process_env());

// Ids of the installed-check rows found installed, in row order.
std::vector<std::string> detect_installed_tools(const Env& env = process_env());

// [[CliTool, installed], ...] for the store's rows; a failed read passes on.
Result<ojson> cli_tools_with_installed(const Result<std::vector<CliTool>>& rows,
                                       const Env& env = process_env());

}  // namespace tarnwick
