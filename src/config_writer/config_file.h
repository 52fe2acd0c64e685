#pragma once
// How every tool configuration file is read and written: a JSON file is
// updated, never replaced (only the program's own members change), a file that
// cannot be read as an object is left byte for byte as it is, and the target is
// replaced by a complete temporary file beside it, never written in place.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

inline constexpr const char* kNoHomeText = "无法获取用户主目录";

// A file the user keeps as a symbolic link (into a dotfiles repository, say)
// stays a link: writes go to the file it points at. Anything else is unchanged.
std::filesystem::path write_target_of(const std::filesystem::path& path);

// Creates missing parents, writes <target with extension "tmp">, moves it over
// the target. A new file is 0600; an existing one keeps its mode.
Status write_config_file(const std::filesystem::path& target, std::string_view text);

// The object the file holds; {} when there is no file or it holds only white
// space. Anything else (unreadable, invalid UTF-8, invalid JSON, a value that is
// not an object) is an error naming the file and the cause.
Result<json> read_config_object(const std::filesystem::path& path);

// Two-space indentation, members sorted by key bytes, non-ASCII written raw, no
// final line break.
Result<std::string> render_config_json(const json& value);

// read_config_object, then render_config_json, then write_config_file, after
// `change` has set the program's members.
template <class Change>
Status update_json_file(const std::filesystem::path& path, Change&& change) {
  auto obj = read_config_object(path);
  if (!obj) return Err(obj.error());
  change(*obj);
  auto text = render_config_json(*obj);
  if (!text) return Err(text.error());
  return write_config_file(path, *text);
}

// Sets "primaryApiKey" and "apiBaseUrl" in ~/.claude.json, keeping everything else.
Status update_claude_json(const std::string& base_url, const std::string& api_key,
                          const Env& env = process_env());

}  // namespace tarnwick
