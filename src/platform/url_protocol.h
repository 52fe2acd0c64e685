#pragma once
// The tarnwick:// scheme on a freedesktop desktop: a hidden .desktop handler in
// the user's applications folder, made the scheme's default with xdg-mime.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/result.h"

namespace tarnwick {

inline constexpr std::string_view kUrlHandlerFileName = "com.tarnwick.cn.app-url.desktop";
inline constexpr std::string_view kUrlSchemeMime = "x-scheme-handler/tarnwick";

// One argument of an Exec line by the Desktop Entry rules: double-quoted when
// it holds a reserved character (blank, quote, backslash, $, `, ...), then the
// key file's own backslash escape, and "%" doubled. Fails for text an Exec line cannot carry
// (control characters).
Result<std::string> desktop_exec_quote(std::string_view arg);

// The handler file's text for the program at `program`.
Result<std::string> url_handler_entry(const std::string& program);

// <local_data_dir>/applications/<kUrlHandlerFileName>
std::optional<std::filesystem::path> url_handler_path(const Env& env = process_env());

// Writes the handler file (0600, replaced whole) and answers its path. A
// regular file that already holds exactly this text is not written again.
Result<std::filesystem::path> write_url_handler(const std::string& program,
                                                const Env& env = process_env());

// The command that makes the handler the scheme's default.
std::vector<std::string> xdg_mime_default_argv();

}  // namespace tarnwick
