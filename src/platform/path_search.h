#pragma once
// PATH searches in process, in place of running `which`/`where`.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/env.h"

namespace tarnwick {

// `which -a`: every PATH entry in order, regular files the user may execute
// (symlinks followed). A name containing "/" is checked as given. An empty PATH
// entry means the current folder.
std::vector<std::filesystem::path> find_executables(std::string_view name,
                                                    const Env& env = process_env());
// Anything that exists under that name (file, folder, symlink target) in each
// PATH entry, in order.
std::vector<std::filesystem::path> find_existing_in_path(std::string_view name,
                                                         const Env& env = process_env());
// The first regular file of that name in PATH, executable or not.
std::optional<std::filesystem::path> find_file_in_path(std::string_view name,
                                                       const Env& env = process_env());

}  // namespace tarnwick
