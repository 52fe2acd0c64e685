#pragma once
// Market installation: a skill's ZIP archive fetched by slug (or from the
// address its record names) and unpacked as the skill's folder, with the
// skills command-line client as the last resort.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/result.h"
#include "skills/skill_archive.h"

namespace tarnwick {

struct SkillFetchContext {
  std::filesystem::path skills_dir;
  std::string search_base;          // the skill search service, without a trailing "/"
  const Env* env = &process_env();  // HOME and PATH, where the client is looked for
  std::chrono::milliseconds timeout{60000};
  // An archive body past this is not read further; the unpacking cap.
  uint64_t max_download_bytes = ArchiveLimits{}.max_bytes;
  std::string ca_file;  // trust anchors in place of the system store (tests)
};

// Each answer is written to a file beside the skills as it arrives, never held
// in memory, and unpacked from there: into a staging folder first, and only
// then put in place of <skills>/<slug>, so an answer that is not a readable
// archive, or one that breaks off half-way, leaves the installed version as it
// was. An archive that cannot be unpacked is left as <skills>/<slug>.zip for
// the user to look at; every other download file is removed.

// The plain download: whatever a 2xx answer carries is unpacked.
// "已安装: <slug>".
Result<std::string> install_skill(const SkillFetchContext& ctx, const std::string& slug);

// The careful download: `download_url` (when it is http(s)) and then the
// endpoint, each answer checked for a ZIP archive; `brenmoor pull` when none
// gives one. "已安装: <name>" or "已安装: <name> (via brenmoor CLI)".
Result<std::string> download_skill_package(const SkillFetchContext& ctx, const std::string& slug,
                                           const std::string& name,
                                           const std::string& download_url);

// The checks an answer must pass before its body counts as an archive; the
// error is the part after "下载失败 (<url>): ".
Status check_zip_content_type(std::string_view content_type_lowered);
// The body's check, by its first bytes (four are enough) and its size.
Status check_zip_body(std::string_view head, uint64_t size);

}  // namespace tarnwick
