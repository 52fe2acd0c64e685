#include "skills/skills_folder.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/fs.h"
#include "common/utf8.h"
#include "skills/front_matter.h"

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> manifest_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

template <class StripName>
ManifestSummary summarize(std::string_view text, StripName strip) {
  ManifestSummary s;
  // A front-matter block names and describes the skill by its keys; whatever
  // it leaves out is read from the text after it, as from a plain manifest.
  auto front = read_front_matter(text);
  if (front) text.remove_prefix(front->body_offset);
  auto lines = manifest_lines(text);
  for (auto line : lines) {
    if (line.starts_with("# ")) {
      s.name = trim_unicode(strip(line));
      s.has_name = true;
      break;
    }
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string t = trim_unicode(lines[i]);
    if (!t.empty()) {
      s.description = std::move(t);
      break;
    }
  }
  if (front && front->name) {
    s.name = *front->name;
    s.has_name = true;
  }
  if (front && front->description) s.description = *front->description;
  return s;
}

std::string os_text(const std::error_code& ec) { return os_error_text(ec.value()); }

Result<std::string> read_utf8_file(const fs::path& p) {
  auto bytes = read_file_bytes(p);
  if (!bytes) return Err(bytes.error());
  if (!is_valid_utf8(*bytes)) return Err("stream did not contain valid UTF-8");
  return std::move(*bytes);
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
      if (auto text = read_utf8_file(manifest)) {
        auto summary = summarize_manifest(*text);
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
  auto text = read_utf8_file(manifest);
  if (!text) return Err("读取失败: " + text.error());
  return std::move(*text);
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
