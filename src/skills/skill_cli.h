#pragma once
// The two outside tools that bring skills besides archives (npm and the
// `brenmoor` client), and the health report of the skills services.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/result.h"

namespace tarnwick {

// ~/.local/bin/brenmoor when anything exists there, else the first
// executable "brenmoor" on PATH.
std::optional<std::filesystem::path> find_brenmoor_cli(const Env& env = process_env());

// `brenmoor pull <slug>`, after every download failed with `last_error`.
// "已安装: <name> (via brenmoor CLI)" on exit code 0.
Result<std::string> pull_with_brenmoor(const Env& env, const std::string& slug,
                                       const std::string& name, const std::string& last_error);

// The refusal of a package text that is not a registry package's (shown on
// one line: it may come from a server).
std::string invalid_npm_package_text(std::string_view package);

// `npm install -g <package>` (argv, no shell), then <skills>/<slug>/.npm
// holding the package name. "已安装: <name> (via npm)".
Result<std::string> npm_install_skill(const std::filesystem::path& skills_dir,
                                      const std::string& package, const std::string& slug,
                                      const std::string& name, const Env& env = process_env());

struct BrenmoorStatus {
  bool api_reachable = false;
  bool cli_available = false;
  std::vector<std::string> installed_skills;
};

// The index file answers 2xx; only when it gives no answer at all does the
// search service decide.
BrenmoorStatus brenmoor_status(const std::string& web_base, const std::string& search_base,
                               const std::filesystem::path& skills_dir,
                               const Env& env = process_env());

// "OK: 200 OK" for any answer of the index file, "FAIL: <error>" for none.
std::string ping_brenmoor(const std::string& web_base);

}  // namespace tarnwick
