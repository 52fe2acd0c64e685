#pragma once
// Installation that a "tarnwick://install?slug=…" link asked for (after the
// user agreed): the maker's record of the skill names the means, tried one
// after the other, and the outcome becomes one toast.
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"
#include "skills/skill_download.h"

namespace tarnwick {

// The maker's record of a skill. Every present field is a string; `slug` and
// `name` are required.
struct WordPressSkill {
  std::string slug;
  std::string name;
  std::string download_url;
  std::string npm_package;
};

// One JSON object (or array of the fields in order) and only white space
// around it; a repeated field, null or a non-string refuses the record.
Result<WordPressSkill> read_wordpress_skill(std::string_view body);

struct LinkInstallContext {
  SkillFetchContext fetch;
  std::string web_base;  // the maker's web service, without a trailing "/"
  std::chrono::milliseconds record_timeout{15000};
};

struct LinkToast {
  std::string message;
  bool success = false;
};

// Never fails: every path ends in the toast to show.
LinkToast install_skill_from_link(const LinkInstallContext& ctx, const std::string& slug);

}  // namespace tarnwick
