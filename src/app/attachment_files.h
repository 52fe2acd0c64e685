#pragma once
// The files the user attaches to a chat, read whole for the page. Unlike the
// page's own text-file operations they take any path the user picked, so what
// bounds them is what they are willing to read.
#include <cstddef>
#include <string>

#include "common/result.h"

namespace tarnwick {

// Attachments: a regular file only (a FIFO or a device is refused, never
// waited on) of at most kReadFileMaxBytes, all of which goes to the page.
inline constexpr size_t kReadFileMaxBytes = size_t{32} << 20;
Result<std::string> read_file_text(const std::string& path);
Result<std::string> read_file_base64(const std::string& path);

}  // namespace tarnwick
