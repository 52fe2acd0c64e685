#pragma once
// Which framework operations a page may call, and where the text-file
// operations may reach. The program's own commands are not governed here.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/result.h"

namespace tarnwick {

// The allowed operations in wire form, "plugin:<facility>|<operation>".
const std::vector<std::string>& allowed_framework_operations();

// Both the label and the operation must be in the set.
bool window_may_call(std::string_view label, std::string_view operation);

// Refusal text for an operation outside the set (or from another window).
std::string operation_refused_text(std::string_view label, std::string_view operation);

// The folders read_text_file and write_text_file may reach, each with every
// folder below it: home, documents, downloads and the application-data folder.
// The roots are resolved folders (no links, no "." or ".."): the checks compare
// against them as they are and the operations open through them.
struct FileScope {
  std::vector<std::filesystem::path> roots;
};

FileScope text_file_scope(const Env& env = process_env());

// Allowed when the path, after resolving links of its existing part and every
// "." and "..", lies inside one of the roots, compared component by component.
// Relative paths are refused.
Status check_scoped_path(const FileScope& scope, const std::filesystem::path& p);

// The path that check passed, resolved: what an operation must act on. With
// `follow_last` false a link in the last place stays the target (opening it
// with O_NOFOLLOW then fails rather than reaching wherever it points). A path
// with a NUL is refused with kPathNulText.
Result<std::filesystem::path> scoped_path(const FileScope& scope, const std::filesystem::path& p,
                                          bool follow_last);

// The text-file operations of the page, scope-checked. A new file is created
// 0600 because the page writes exports that hold keys; an existing file keeps
// its mode. Each opens from a descriptor of the root the path lies in and
// follows no link on the way, so a folder turned into a link since the check
// makes the operation fail rather than reach wherever the link points.
Status write_text_file_scoped(const FileScope& scope, const std::filesystem::path& p,
                              std::string_view text);
Result<std::string> read_text_file_scoped(const FileScope& scope, const std::filesystem::path& p);

// A file the page named for an operation to read. `path` is what the check
// resolved, for the texts that show it; `fd` is the file itself, opened once
// from its root as the text-file operations open (a name swapped for a link
// since the check fails instead of leading elsewhere), only when it is a
// regular file and without waiting on it (keep_if_regular_file), or the cause
// it could not be opened. The caller owns the descriptor.
struct ScopedFile {
  std::filesystem::path path;
  Result<int> fd;
};
// Fails only when the check refuses the path.
Result<ScopedFile> open_scoped_regular_file(const FileScope& scope, const std::filesystem::path& p);

}  // namespace tarnwick
