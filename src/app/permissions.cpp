/*
 * Decides which framework operations a window may call and opens the text files a page names. An
 * operation passes when the label is one of two known windows and its wire name is in a set built
 * once from the table below. For files, text_file_scope makes the roots, scoped_target checks a
 * path and splits it into a root and the rest, and open_scoped walks down from that root.
 * Operations must open through this split and not through the path's text, because a link could be
 * swapped in after the check.
 */
#include "app/permissions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "app/app_handle.h"
#include "common/fs.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace tarnwick {

namespace {

struct Facility {
  const char* name;
  std::vector<const char*> ops;
};

// This table is the whole permission list: a name added here becomes callable from both windows.
// Facility "fs" with "exists" gives "plugin:fs|exists".
std::vector<std::string> build_operations() {
  const std::vector<Facility> facilities = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "framework_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "write_text_file", "scope-app-index", "scope-app-recursive"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
        "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "show",
        "start_dragging",
        "theme",
        "title"}},
  };
  std::vector<std::string> out;
  for (const auto& f : facilities)
    for (const char* op : f.ops) out.push_back(std::string("plugin:") + f.name + "|" + op);
  return out;
}

// Built from the published list, so the two cannot differ. The transparent comparison lets a
// string_view be looked up without making a string.
const std::set<std::string, std::less<>>& operation_set() {
  static const std::set<std::string, std::less<>> s = [] {
    const auto& v = allowed_framework_operations();
    return std::set<std::string, std::less<>>(v.begin(), v.end());
  }();
  return s;
}

// Resolves links in the part that exists and folds "." and ".." lexically in
// the rest, so a link under home that points elsewhere is judged by its target.
std::optional<fs::path> resolve(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  // A path that cannot be resolved, such as a loop of links, gives nothing; the callers then
  // refuse it or leave the root out.
  if (ec) return std::nullopt;
  return r.lexically_normal();
}

// Compares whole components: root /home/a holds /home/a and /home/a/x but not /home/ab, which a
// comparison of characters would let in. An empty root would hold everything, so roots must be
// absolute.
bool inside(const fs::path& root, const fs::path& p) {
  auto ri = root.begin(), pi = p.begin();
  for (; ri != root.end(); ++ri, ++pi) {
    // A trailing separator shows up as an empty last component.
    if (ri->empty() && std::next(ri) == root.end()) return true;
    if (pi == p.end() || *ri != *pi) return false;
  }
  return true;
}

std::string forbidden(const fs::path& p) { return "路径不在允许的文件夹内: " + p.string(); }

}  // namespace

const std::vector<std::string>& allowed_framework_operations() {
  static const std::vector<std::string> ops = build_operations();
  return ops;
}

bool window_may_call(std::string_view label, std::string_view operation) {
  if (label != kMainWindowLabel && label != kSkillOverlayLabel) return false;
  return operation_set().count(operation) > 0;
}

std::string operation_refused_text(std::string_view label, std::string_view operation) {
  return std::string(operation) + " not allowed on window " + std::string(label);
}

FileScope text_file_scope(const Env& env) {
  FileScope s;
  auto add = [&](const std::optional<fs::path>& dir, bool resolved) {
    // A folder that is unknown or relative adds no root: the scope gets narrower and nothing
    // fails.
    if (!dir || !dir->is_absolute()) return;
    if (resolved) {
      // Only folded, not resolved again: that would follow a link put there since the folder was
      // checked.
      s.roots.push_back(dir->lexically_normal());
    } else if (auto r = resolve(*dir)) {
      s.roots.push_back(*r);
    }
  };
  // Home and the application-data folder are the user's own settings, links
  // and all. Documents and downloads come from a file the page can write, and
  // arrive resolved as they were checked.
  add(home_dir(env), false);
  add(documents_dir(env), true);
  add(downloads_dir(env), true);
  add(app_data_path(env), false);
  return s;
}

namespace {

// The checked target as the root it lies in and the rest below it.
struct ScopedTarget {
  fs::path root;
  fs::path below;
};

// With follow_last the whole path is resolved; without it only the parent is, and the last name is
// put back untouched. For root /home/a, the path /home/a/x/../n.txt folds to /home/a/n.txt and
// splits into /home/a and n.txt.
Result<ScopedTarget> scoped_target(const FileScope& scope, const fs::path& p, bool follow_last) {
  // System calls stop at a NUL, so the name opened would be shorter than the name checked.
  if (has_nul(p)) return Err(std::string(kPathNulText));
  if (p.empty() || !p.is_absolute()) return Err(forbidden(p));
  std::optional<fs::path> target;
  const fs::path folded = p.lexically_normal();
  const fs::path name = folded.filename();
  // A path that ends in a separator has an empty last name; with no name to keep apart, all of it
  // is resolved.
  if (follow_last || name.empty() || name == "." || name == "..") {
    target = resolve(p);
  } else if (auto parent = resolve(folded.parent_path())) {
    target = *parent / name;
  }
  if (!target) return Err(forbidden(p));
  // The roots are compared as they are: resolving one again here could follow
  // a link swapped in since the scope was made.
  for (const auto& root : scope.roots) {
    // The first root that holds the target wins; home is added first, so a folder below it is
    // reached from home.
    if (inside(root, *target)) {
      fs::path below = target->lexically_relative(root);
      // A target equal to the root comes out as "."; the callers expect an empty rest for it.
      if (below == ".") below.clear();
      return ScopedTarget{root, below};
    }
  }
  return Err(forbidden(p));
}

// Opens the target from a descriptor of its root, following no link on the
// way to the root or below it: a folder swapped for a link after the check
// fails instead of leading out.
int open_scoped(const ScopedTarget& t, int flags, mode_t mode = 0) {
  // O_PATH gives a starting point for the walk without needing read permission on the folder.
  // Failures come back as a negative errno, which the callers negate for the text.
  int root = open_without_links(t.root, O_PATH | O_DIRECTORY);
  if (root < 0) return root;
  int fd = open_beneath(root, t.below, flags, mode);
  ::close(root);
  return fd;
}

}  // namespace

Result<fs::path> scoped_path(const FileScope& scope, const fs::path& p, bool follow_last) {
  auto t = scoped_target(scope, p, follow_last);
  if (!t) return Err(t.error());
  // Joining an empty rest would add a trailing separator to the root.
  return t->below.empty() ? t->root : t->root / t->below;
}

Status check_scoped_path(const FileScope& scope, const fs::path& p) {
  auto target = scoped_target(scope, p, true);
  if (!target) return Err(target.error());
  return {};
}

Status write_text_file_scoped(const FileScope& scope, const fs::path& p, std::string_view text) {
  // The last name is not followed: a link there makes the open fail, so the file it points to is
  // not truncated.
  auto target = scoped_target(scope, p, false);
  if (!target) return Err(target.error());
  int fd = open_scoped(*target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return Err(os_error_text(-fd));
  size_t done = 0;
  while (done < text.size()) {
    // One call may take only part of the text; done marks where the next one goes on.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close can overwrite errno.
      int e = errno;
      ::close(fd);
      return Err(os_error_text(e));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so this counts as a failed save.
  if (::close(fd) != 0) return Err(os_error_text(errno));
  return {};
}

// Failures come on two levels: a refused path is the outer error, while a file that cannot be
// opened is an error inside ScopedFile, next to the path the caller may want to show.
Result<ScopedFile> open_scoped_regular_file(const FileScope& scope, const fs::path& p) {
  auto target = scoped_target(scope, p, true);
  if (!target) return Err(target.error());
  fs::path path = target->below.empty() ? target->root : target->root / target->below;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer. O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  int fd = open_scoped(*target, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ScopedFile{std::move(path), Err(os_error_text(-fd))};
  return ScopedFile{std::move(path), keep_if_regular_file(fd)};
}

Result<std::string> read_text_file_scoped(const FileScope& scope, const fs::path& p) {
  // Unlike a write, a read follows a link in the last place, provided its target lies inside a
  // root.
  auto target = scoped_target(scope, p, true);
  if (!target) return Err(target.error());
  int fd = open_scoped(*target, O_RDONLY);
  if (fd < 0) return Err(os_error_text(-fd));
  return read_all(fd);
}

}  // namespace tarnwick
