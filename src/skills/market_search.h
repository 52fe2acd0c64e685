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

// GET <search_base>/api/v1/search?q=<encoded query>&limit=<limit>.
Result<std::vector<SkillInfo>> search_skills(
    const std::string& search_base, const std::string& query, uint32_t limit = 20,
    std::chrono::milliseconds timeout = std::chrono::seconds(8));

}  // namespace tarnwick
