#pragma once
// The Markdown instruction and memory files that three of the tools keep under
// the home folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

// Past this a memory file is shown as unreadable (empty): it is sent whole to
// the page's editor, and ordinary ones are a few KiB.
inline constexpr size_t kMemoryFileMaxBytes = size_t{8} << 20;

struct MemoryFile {
  std::string name;
  std::string path;
  std::string content;   // empty when the file cannot be read as UTF-8 text
  std::string modified;  // local "%Y-%m-%d %H:%M", "-" when the details cannot be read
  uint64_t size = 0;     // bytes of `content`, not of the file on disk
};

ojson to_json(const MemoryFile& f);

// The tool's memory files from its catalogue row, in that order; empty for a
// tool without any.
std::vector<std::filesystem::path> memory_file_paths(const std::string& tool_id,
                                                     const std::filesystem::path& home);

// Every file of the tool's row, present or not; nothing is created.
Result<std::vector<MemoryFile>> get_memory_files(const std::string& tool_id,
                                                 const Env& env = process_env());

// Both take a path from the page, so they act only on a path that is one of the
// memory files of the current home folder. A save creates a missing file and
// replaces only one that reads whole as UTF-8 text within the cap: the page
// cannot tell the others from an empty file, so its draft would replace them.
Status save_memory_file(const std::string& path, const std::string& content,
                        const Env& env = process_env());
Status delete_memory_file(const std::string& path, const Env& env = process_env());

}  // namespace tarnwick
