#pragma once
// The maker's published skills index, and the local edit list
// "skills_upload.json" that an edit leaves for the upload.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "skills/sftp_upload.h"
#include "skills/skill_records.h"

namespace tarnwick {

// Far past the index of every skill the maker publishes; a reply past it
// answers "解析失败: 响应过大 (超过 8 MiB)" (an edit: "读取失败: …").
inline constexpr size_t kSkillsIndexMaxBytes = size_t{8} << 20;

struct IndexContext {
  std::string web_base;                // without a trailing "/"
  std::filesystem::path app_data_dir;  // where the edit list lives
  std::chrono::milliseconds timeout{8000};
};

// The published `skills`, in order.
Result<std::vector<SkillInfo>> get_skills_index(const IndexContext& ctx);

// The published index plus `skill` as the edit list.
Result<std::string> add_skill_to_index(const IndexContext& ctx, const SkillInfo& skill);
// The published index without every entry of `slug` as the edit list.
Result<std::string> remove_skill_from_index(const IndexContext& ctx, const std::string& slug);

}  // namespace tarnwick
