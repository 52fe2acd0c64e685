// preview_local_skill: what an archive holds, read from its manifest before
// anything is unpacked.
#include <archive.h>

#include <algorithm>
#include <optional>

#include "common/utf8.h"
#include "skills/skill_archive.h"
#include "skills/skill_zip_reader.h"
#include "skills/skills_folder.h"

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kManifestCap = 16u << 20;

bool is_first_choice(std::string_view n) {
  return n == "SKILL.md" || n == "skill/SKILL.md" || n == "src/SKILL.md";
}
bool is_second_choice(std::string_view n) {
  return n.size() >= 8 && n.substr(n.size() - 8) == "SKILL.md" &&
         std::count(n.begin(), n.end(), '/') == 1;
}

}  // namespace

Result<SkillInfo> preview_skill_archive(const ArchiveFile& zip, const ArchiveLimits& limits) {
  auto input = ArchiveInput::from_file(zip);
  // One pass over the names; an entry that cannot be opened keeps its error.
  struct Name {
    bool ok;
    std::string text;  // the name, or the reader's error
    bool link = false;
  };
  std::vector<Name> names;
  {
    ZipReader r;
    if (auto e = r.open(input)) return Err(local_archive_error_text(*e, ""));
    for (;;) {
      ArchiveError err{};
      int rc = r.next(err);
      if (rc == 0) break;
      if (names.size() >= limits.max_entries) {
        return Err("读取失败: 条目超过 " + std::to_string(limits.max_entries) + " 个");
      }
      if (rc < 0) {
        names.push_back({false, err.cause});
        if (r.fatal()) break;
        continue;
      }
      names.push_back({true, r.name(), r.is_link()});
    }
  }
  bool any = std::any_of(names.begin(), names.end(), [](const Name& n) {
    return n.ok && n.text.size() >= 8 && n.text.substr(n.text.size() - 8) == "SKILL.md";
  });
  if (!any) return Err("ZIP 内未找到 SKILL.md，不是有效的技能包");

  // The manifest shown is the one the installation leaves at the top of the
  // skill folder, under the same naming; an archive that the installation
  // refuses for two entries on one path is refused here too.
  std::string prefix;
  for (const auto& n : names) {
    if (!n.ok) continue;
    if (auto decided = prefix_decided_by(n.text)) {
      prefix = std::move(*decided);
      break;
    }
  }
  std::optional<size_t> chosen;
  EntryPaths paths;
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& n = names[i];
    if (!n.ok) continue;
    const bool folder = is_folder_name(n.text);
    if (!folder && n.link) continue;
    auto comps = entry_components(entry_output_name(n.text, prefix));
    if (comps.empty()) continue;
    if (!paths.add(comps, folder)) return Err(duplicate_entry_text(join_components(comps)));
    if (!folder && comps.size() == 1 && comps[0] == kSkillManifest) chosen = i;
  }
  if (chosen) {
    for (size_t i = 0; i < *chosen; ++i) {
      if (!names[i].ok) return Err("读取失败: " + names[i].text);
    }
  }
  // Without one, the archive installs no skill; the usual places say what it
  // would be.
  for (auto pick : {is_first_choice, is_second_choice}) {
    if (chosen) break;
    for (size_t i = 0; i < names.size() && !chosen; ++i) {
      if (!names[i].ok) return Err("读取失败: " + names[i].text);
      if (pick(names[i].text)) chosen = i;
    }
    if (chosen) break;
  }

  std::string text;
  if (chosen) {
    ZipReader r;
    if (auto e = r.open(input)) return Err(local_archive_error_text(*e, ""));
    ArchiveError err{};
    for (size_t i = 0; i <= *chosen; ++i) {
      if (r.next(err) != 1) return Err("读取 SKILL.md 失败: " + err.cause);
    }
    for (;;) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int rc = archive_read_data_block(r.handle(), &buf, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK) return Err("读取 SKILL.md 失败: " + r.error());
      if (offset < 0 || static_cast<uint64_t>(offset) + size > kManifestCap) {
        return Err("读取 SKILL.md 失败: SKILL.md 超过 16 MiB");
      }
      if (text.size() < static_cast<size_t>(offset)) text.resize(static_cast<size_t>(offset));
      text.append(static_cast<const char*>(buf), size);
    }
    if (!is_valid_utf8(text)) return Err("读取 SKILL.md 失败: stream did not contain valid UTF-8");
  }

  auto summary = summarize_manifest_for_preview(text);
  SkillInfo info;
  if (summary.has_name) {
    info.name = summary.name;
  } else {
    std::string stem = zip.path().stem().string();
    info.name = is_valid_utf8(stem) ? stem : "unknown";
  }
  info.description = summary.description;
  info.slug = slug_from_name(info.name);
  return info;
}

}  // namespace tarnwick
