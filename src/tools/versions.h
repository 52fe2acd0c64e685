#pragma once
// Installed and published versions of the tools, and whether an upgrade is due.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/json.h"
#include "common/result.h"
#include "process/runner.h"

namespace tarnwick {

inline constexpr std::chrono::milliseconds kNpmRegistryTimeout{8000};
// One version's manifest, a readme included where a registry adds it; a reply
// past it answers "解析响应失败: 响应过大 (超过 4 MiB)".
inline constexpr size_t kNpmLatestMaxBytes = size_t{4} << 20;

// The leftmost "[vV]?(\d+\.\d+\.\d+)", else "(\d{4}[.-]\d{1,2}[.-]\d{1,2})";
// \d is any Unicode decimal digit.
std::optional<std::string> extract_version(std::string_view text);

// The pieces between ".", "-" and "+" that read wholly as unsigned 64-bit
// decimal numbers, in order.
std::vector<uint64_t> parse_version_numbers(std::string_view text);

// <0, 0 or >0 as a is less than, equal to or greater than b; a missing
// position counts as 0.
int compare_versions(std::string_view a, std::string_view b);

// Reads the version out of a finished "<command> --version" run.
Result<std::string> version_from_output(const std::string& command, const ProcessResult& run);

Result<std::string> get_tool_local_version(const std::string& tool_id,
                                           const Env& env = process_env());

// The registry the user's npm uses: npm_config_registry when set, else what
// "npm config get registry" prints. Trailing "/" removed.
Result<std::string> npm_registry_base(const Env& env = process_env());

// GET <registry>/<package>/latest, read for its "version" member.
// Without a base, npm_registry_base is asked once the package is known.
Result<std::string> fetch_npm_latest_version(
    const std::string& tool_id, const std::optional<std::string>& registry_base = std::nullopt,
    std::chrono::milliseconds timeout = kNpmRegistryTimeout, const Env& env = process_env());

// [installed, latest, upgrade due]; a version that could not be had is "".
// Never fails. The two steps run one after the other on the calling thread.
ojson check_tool_upgrade(const std::string& tool_id,
                         const std::optional<std::string>& registry_base = std::nullopt,
                         std::chrono::milliseconds timeout = kNpmRegistryTimeout,
                         const Env& env = process_env());

}  // namespace tarnwick
