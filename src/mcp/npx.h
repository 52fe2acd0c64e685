#pragma once
// Where npm's npx-cli.js lives, and how a server's stored argument text becomes
// the list handed to it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/result.h"

namespace tarnwick {

inline constexpr const char* kNpxNotFoundText = "未找到 npx-cli.js，请确认 Node.js 安装正确";

// A path the user (or a test) gives in the settings wins over every guess.
inline constexpr const char* kNpxCliPathSetting = "npx_cli_path";

// Where distribution and upstream installers put npm.
std::vector<std::filesystem::path> default_npx_locations();

struct NpxSearch {
  std::string setting{};  // the stored setting, "" when unset
  std::vector<std::filesystem::path> fixed = default_npx_locations();
  const Env* env = &process_env();  // PATH for finding node
};

// The setting when it names an existing entry, then the fixed locations, then
// <dir of realpath(node on PATH)>/../lib/node_modules/npm/bin/npx-cli.js.
Result<std::string> find_npx_cli(const NpxSearch& search = {});

// A JSON array of texts gives those texts; anything else (absent, empty,
// invalid, another type, a non-text element) gives none.
std::vector<std::string> parse_mcp_args(const std::optional<std::string>& args);

}  // namespace tarnwick
