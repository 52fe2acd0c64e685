#include "config_writer/memory_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/fs.h"
#include "common/time_format.h"
#include "common/utf8.h"
#include "config_writer/config_file.h"
#include "platform/paths.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

std::string unsupported(const std::string& tool_id) {
  return "工具 " + tool_id + " 不支持记忆文件";
}

std::string modified_text(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "-";
  auto t = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return format_local(t, "%Y-%m-%d %H:%M");
}

// True when `path` names one of the table's files under the current home.
bool is_memory_file(const std::string& path, const Env& env) {
  fs::path p(path);
  if (!p.is_absolute()) return false;
  auto home = home_dir(env);
  if (!home) return false;
  fs::path wanted = p.lexically_normal();
  for (const ToolRow& tool : tool_rows())
    for (const fs::path& f : memory_file_paths(tool.id, *home))
      if (f.lexically_normal() == wanted) return true;
  return false;
}

// The last component as the page sees it ("a/b.md/" names "b.md"); empty when
// the path ends in ".." or has no component.
std::string last_component(const std::string& path) {
  std::string last;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  return last == ".." ? "" : last;
}

// The draft of a file the listing could not read whole started from nothing,
// so replacing that file would lose it. The file is judged as it is now (it
// may have grown or been swapped since it was listed), opened without
// following a link so that only the entry the move replaces is judged, and
// non-blocking so that a FIFO in its place does not hold the UI thread.
Status check_replaceable(const fs::path& target) {
  int fd = open_without_links(target, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd == -ENOENT) return {};
  // A link left here leads nowhere (write_target_of follows one that leads to
  // a file): the listing showed it as missing, and the move replaces only the
  // link, never what it may come to point at.
  struct stat st {};
  if (fd == -ELOOP && ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
  auto refused = [](const std::string& cause) {
    return Err("保存失败: 现有文件无法作为文本完整读取（" + cause + "），未覆盖以免丢失其内容");
  };
  if (fd < 0) return refused(os_error_text(-fd));
  auto regular = keep_if_regular_file(fd);
  if (!regular) return refused(regular.error());
  auto bytes = read_whole_capped(*regular, kMemoryFileMaxBytes);
  if (!bytes) return refused(bytes.error());
  if (!is_valid_utf8(*bytes)) return refused("stream did not contain valid UTF-8");
  return {};
}

}  // namespace

ojson to_json(const MemoryFile& f) {
  ojson j = ojson::object();
  j["name"] = f.name;
  j["path"] = f.path;
  j["content"] = f.content;
  j["modified"] = f.modified;
  j["size"] = f.size;
  return j;
}

std::vector<fs::path> memory_file_paths(const std::string& tool_id, const fs::path& home) {
  std::vector<fs::path> out;
  if (const ToolRow* row = find_tool(tool_id))
    for (const std::string& f : row->memory_files) out.push_back(home / f);
  return out;
}

Result<std::vector<MemoryFile>> get_memory_files(const std::string& tool_id, const Env& env) {
  auto home = home_dir(env);
  if (!home) return Err(unsupported(tool_id));
  auto paths = memory_file_paths(tool_id, *home);
  if (paths.empty()) return Err(unsupported(tool_id));
  std::vector<MemoryFile> out;
  for (const fs::path& p : paths) {
    MemoryFile f;
    f.name = p.filename().string();
    f.path = p.string();
    // The list is read on the UI thread: a FIFO or a device in a file's
    // place, or a file of any size, must not hold the window.
    auto bytes = read_regular_file(p, kMemoryFileMaxBytes);
    if (bytes && is_valid_utf8(*bytes)) f.content = std::move(*bytes);
    f.size = f.content.size();
    f.modified = modified_text(p);
    out.push_back(std::move(f));
  }
  return out;
}

Status save_memory_file(const std::string& path, const std::string& content, const Env& env) {
  if (auto p = path_from_text(path); !p) return Err("保存失败: " + p.error());
  if (!is_memory_file(path, env)) return Err("保存失败: 仅允许保存记忆文件: " + path);
  fs::path target = write_target_of(fs::path(path).lexically_normal());
  // The folder is never created: a tool that has not made it yet is not set up.
  // Its links are resolved here, once, so that the file checked below and the
  // one replaced are the same entry of the same folder.
  std::error_code ec;
  fs::path dir = fs::canonical(target.parent_path(), ec);
  if (ec) return Err("保存失败: " + os_error_text(ec.value()));
  if (!fs::is_directory(dir, ec)) return Err("保存失败: " + os_error_text(ENOTDIR));
  target = dir / target.filename();
  if (auto kept = check_replaceable(target); !kept) return kept;
  AtomicWriteTexts texts{"保存失败: ", "保存失败: ", "保存失败: "};
  return write_file_atomic(target, content, texts);
}

Status delete_memory_file(const std::string& path, const Env& env) {
  auto checked = path_from_text(path);
  if (!checked) return Err(checked.error());
  // The table is compared with the folded path, so that is the one removed:
  // "x/../CLAUDE.md" must not reach a file the check never looked at.
  const fs::path target = checked->lexically_normal();
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return Err("文件不存在: " + path);
  std::string name = last_component(path);
  if (!name.ends_with(".md")) return Err("仅允许删除 .md 记忆文件，拒绝删除: " + name);
  if (!is_memory_file(path, env)) return Err("仅允许删除记忆文件，拒绝删除: " + path);
  // unlink(2), never a recursive remove: a folder in the file's place must fail.
  if (::unlink(target.c_str()) != 0) return Err("删除失败: " + os_error_text(errno));
  return {};
}

}  // namespace tarnwick
