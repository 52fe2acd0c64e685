#pragma once
// The skills market's search: the search service's hits, minus one outside
// registry, as records ready to install.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "skills/skill_records.h"

namespace tarnwick {

// Far past any page of hits; a reply past it answers
// "解析搜索结果失败: 响应过大 (超过 4 MiB)".
inline constexpr size_t kSearchReplyMaxBytes = size_t{4} << 20;

// GET <search_base>/api/v1/search?q=<encoded query>&limit=<limit>. At most
// `limit` records are answered, whatever the service sends.
Result<std::vector<SkillInfo>> search_skills(
    const std::string& search_base, const std::string& query, uint32_t limit = 20,
    std::chrono::milliseconds timeout = std::chrono::seconds(8));

}  // namespace tarnwick
