#pragma once
// Global installs, upgrades and removals through npm. npm is started directly
// with argv, never through a shell, and package texts from the page are
// checked against npm's package grammar first.
#include <string>

#include "common/env.h"
#include "common/result.h"

namespace tarnwick {

Result<std::string> install_npm_tool(const std::string& tool_id, const std::string& npm_package,
                                     const Env& env = process_env());
Result<std::string> upgrade_npm_tool(const std::string& tool_id, const Env& env = process_env());
Result<std::string> uninstall_npm_tool(const std::string& tool_id, const Env& env = process_env());
Result<std::string> install_npm_package(const std::string& pkg, const Env& env = process_env());

}  // namespace tarnwick
