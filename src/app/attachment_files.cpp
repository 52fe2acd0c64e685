/*
 * Checks the path text, reads the file whole and returns it as verified UTF-8 or as base64, with
 * an operation-specific prefix on each error.
 */
#include "app/attachment_files.h"

#include "common/base64.h"
#include "common/fs.h"
#include "common/utf8.h"

namespace tarnwick {

Result<std::string> read_file_text(const std::string& path) {
  if (auto p = path_from_text(path); !p) return Err("读取文本文件失败: " + p.error());
  auto bytes = read_regular_file(path, kReadFileMaxBytes);
  if (!bytes) return Err("读取文本文件失败: " + bytes.error());
  if (!is_valid_utf8(*bytes)) return Err("读取文本文件失败: stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Result<std::string> read_file_base64(const std::string& path) {
  if (auto p = path_from_text(path); !p) return Err("读取文件失败: " + p.error());
  auto bytes = read_regular_file(path, kReadFileMaxBytes);
  if (!bytes) return Err("读取文件失败: " + bytes.error());
  // The bound counts the bytes read: a 32 MiB file becomes about 43 MiB of text.
  return base64_encode(*bytes);
}

}  // namespace tarnwick
