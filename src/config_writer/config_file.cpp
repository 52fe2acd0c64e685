/*
 * Reads a tool's JSON configuration as an object, renders it back to text and hands it to an
 * atomic replace. An update runs in that order, with the members changed in memory in between, so
 * an error in reading or rendering returns before the disk is touched.
 */
#include "config_writer/config_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/fs.h"
#include "common/utf8.h"
#include "platform/paths.h"

namespace tarnwick {

namespace fs = std::filesystem;

fs::path write_target_of(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself; a status call that followed the link would not
  // report one.
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

Status write_config_file(const fs::path& path, std::string_view text) {
  fs::path target = write_target_of(path);
  AtomicWriteTexts texts{"创建目录失败 " + target.parent_path().string() + ": ",
                         "写入临时文件失败: ", "重命名文件失败: "};
  return write_file_atomic(target, text, texts);
}

Result<json> read_config_object(const fs::path& path) {
  struct stat st {};
  // Only ENOENT counts as an absent file. Other stat failures go on to the read, so that its error
  // is reported instead of an empty object.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return json::object();
  auto bytes = read_file_bytes(path);
  if (!bytes) return Err("读取配置文件失败 " + path.string() + ": " + bytes.error());
  const std::string& text = *bytes;
  std::string prefix = "解析配置文件失败 " + path.string() + ": ";
  if (!is_valid_utf8(text)) return Err(prefix + "内容不是有效的 UTF-8");
  if (trim_unicode(text).empty()) return json::object();
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return Err(prefix + e.what());
  }
  if (!value.is_object()) return Err(prefix + "顶层不是 JSON 对象");
  return value;
}

Result<std::string> render_config_json(const json& value) {
  // An exception becomes an error result here, which makes update_json_file return before it
  // writes.
  try {
    return dump_json(value, 2);
  } catch (const std::exception& e) {
    return Err(e.what());
  }
}

Status update_claude_json(const std::string& base_url, const std::string& api_key, const Env& env) {
  auto home = home_dir(env);
  if (!home) return Err(kNoHomeText);
  return update_json_file(*home / ".claude.json", [&](json& obj) {
    obj["primaryApiKey"] = api_key;
    obj["apiBaseUrl"] = base_url;
  });
}

}  // namespace tarnwick
