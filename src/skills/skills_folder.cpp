#include "skills/skills_folder.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/fs.h"
#include "common/utf8.h"
#include "skills/front_matter.h"

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

// Lines split at "\n", one "\r" before each end removed; a text that ends in
// "\n" has no empty line after it. Calls `f(index, line)` until it answers
// false, so a summary stops at what it needs, however long the text.
template <class F>
void each_manifest_line(std::string_view text, F f) {
  size_t start = 0;
  for (size_t index = 0; start < text.size(); ++index) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(index, line) || nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

template <class StripName>
ManifestSummary summarize(std::string_view text, StripName strip) {
  ManifestSummary s;
  // A front-matter block names and describes the skill by its keys; whatever
  // it leaves out is read from the text after it, as from a plain manifest.
  auto front = read_front_matter(text);
  if (front) text.remove_prefix(front->body_offset);
  bool want_name = true, want_description = true;
  each_manifest_line(text, [&](size_t index, std::string_view line) {
    if (want_name && line.starts_with("# ")) {
      s.name = trim_unicode(strip(line));
      s.has_name = true;
      want_name = false;
    }
    if (want_description && index > 0) {
      std::string t = trim_unicode(line);
      if (!t.empty()) {
        s.description = std::move(t);
        want_description = false;
      }
    }
    return want_name || want_description;
  });
  if (front && front->name) {
    s.name = *front->name;
    s.has_name = true;
  }
  if (front && front->description) s.description = *front->description;
  return s;
}

std::string os_text(const std::error_code& ec) { return os_error_text(ec.value()); }

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The first `max_bytes` of a manifest as UTF-8 text, cut before a character
// the limit splits; `cut` tells whether anything was left out.
struct ManifestHead {
  std::string text;
  bool cut = false;
};
Result<ManifestHead> read_manifest_head(const fs::path& p, size_t max_bytes) {
  auto bytes = read_file_head(p, max_bytes + 1);
  if (!bytes) return Err(bytes.error());
  ManifestHead head;
  if (bytes->size() > max_bytes) {
    bytes->resize(utf8_cut_point(*bytes, max_bytes));
    head.cut = true;
  }
  if (!is_valid_utf8(*bytes)) return Err(std::string(kNotUtf8));
  head.text = std::move(*bytes);
  return head;
}

}  // namespace

Result<fs::path> skills_dir(std::string_view app_data_dir) {
  if (app_data_dir.empty()) return Err("Failed to get app data dir");
  return fs::path(app_data_dir) / "skills";
}

Status check_slug(std::string_view slug) {
  bool bad = slug.empty() || slug == "." || slug == ".." ||
             slug.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
             (slug.size() >= 2 && slug[1] == ':' &&
              ((slug[0] >= 'A' && slug[0] <= 'Z') || (slug[0] >= 'a' && slug[0] <= 'z')));
  if (bad) return Err("无效的技能 slug: '" + utf8_lossy(slug) + "'");
  return {};
}

fs::path skill_folder(const fs::path& skills_dir, std::string_view slug) {
  return skills_dir / fs::path(std::string(slug));
}

bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool skill_is_saved_only(const fs::path& folder) {
  return path_exists(folder / kSavedOnlyMarker) || !path_exists(folder / kSkillManifest);
}

ManifestSummary summarize_manifest(std::string_view text) {
  return summarize(text, [](std::string_view line) {
    size_t i = line.find_first_not_of('#');
    return i == std::string_view::npos ? std::string_view() : line.substr(i);
  });
}

ManifestSummary summarize_manifest_for_preview(std::string_view text) {
  return summarize(text, [](std::string_view line) {
    while (line.starts_with("# ")) line.remove_prefix(2);
    return line;
  });
}

Result<std::vector<InstalledSkill>> get_installed_skills(const fs::path& dir) {
  std::vector<InstalledSkill> out;
  if (!path_exists(dir)) return out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Err("读取失败: " + os_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || kind_ec) continue;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    out.push_back({name, skill_is_saved_only(it->path())});
  }
  std::sort(out.begin(), out.end(),
            [](const InstalledSkill& a, const InstalledSkill& b) { return a.slug < b.slug; });
  return out;
}

Result<std::vector<LocalSkill>> get_tool_skills(const fs::path& dir) {
  std::vector<LocalSkill> out;
  if (!path_exists(dir)) return out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Err("读取技能目录失败: " + os_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || kind_ec) continue;
    LocalSkill s;
    s.slug = utf8_lossy(it->path().filename().string());
    s.name = s.slug;
    s.source = "market";
    fs::path manifest = it->path() / kSkillManifest;
    if (path_exists(manifest)) {
      if (auto head = read_manifest_head(manifest, kManifestSummaryBytes)) {
        std::string_view text = head->text;
        // A line the cut ends inside is not a whole name or description.
        if (head->cut) text = text.substr(0, text.rfind('\n') + 1);
        auto summary = summarize_manifest(text);
        if (summary.has_name) s.name = summary.name;
        s.description = summary.description;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::string> get_skill_readme(const fs::path& dir, std::string_view slug) {
  if (auto st = check_slug(slug); !st) return Err(st.error());
  fs::path manifest = skill_folder(dir, slug) / kSkillManifest;
  if (!path_exists(manifest)) {
    return Err("未找到 SKILL.md (" + std::string(slug) + " 可能未正确安装)");
  }
  auto head = read_manifest_head(manifest, kSkillReadmeMaxBytes);
  if (!head) return Err("读取失败: " + head.error());
  if (head->cut) head->text += kReadmeCutNotice;
  return std::move(head->text);
}

Result<std::string> uninstall_skill(const fs::path& dir, std::string_view slug) {
  if (auto st = check_slug(slug); !st) return Err(st.error());
  fs::path folder = skill_folder(dir, slug);
  if (!path_exists(folder)) return Err("Skill '" + std::string(slug) + "' 未安装");
  std::error_code ec;
  // remove_all takes a link itself away, never what it points to.
  fs::remove_all(folder, ec);
  if (ec) return Err("删除失败: " + os_text(ec));
  return "已卸载: " + std::string(slug);
}

std::vector<std::string> skill_folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || kind_ec) continue;
    std::string name = it->path().filename().string();
    if (is_valid_utf8(name)) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace tarnwick
