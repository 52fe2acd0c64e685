#pragma once
// Installation that a "tarnwick://install?slug=…" link asked for (after the
// user agreed): the maker's record of the skill names the means, tried one
// after the other, and the outcome becomes one toast.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// A record is four short texts; a reply past this answers the toast
// "安装失败: 解析技能信息失败: 响应过大 (超过 1 MiB)".
inline constexpr size_t kSkillRecordMaxBytes = size_t{1} << 20;

struct LinkInstallContext {
  SkillFetchContext fetch;
  std::string web_base;  // the maker's web service, without a trailing "/"
  std::chrono::milliseconds record_timeout{15000};
  // Shows the question and answers whether the user agreed. Asked before a
  // record's npm package or its download from a host of its own is used: the
  // link came from any web page, the record from a server, and both decide
  // which code lands on the machine. Unset counts as no.
  std::function<bool(const std::string& question)> confirm;
};

// What of `record` the user has to agree to first: its npm package (when it
// is one npm could install) and its download address when that lies outside
// the configured services, each as a line naming it. Empty: nothing to ask.
std::vector<std::string> link_sources_to_confirm(const LinkInstallContext& ctx,
                                                 const WordPressSkill& record);

// The question that names those lines for the skill `slug`.
std::string link_sources_question(const std::string& slug, const std::vector<std::string>& lines);

struct LinkToast {
  std::string message;
  bool success = false;
};

// Never fails: every path ends in the toast to show.
LinkToast install_skill_from_link(const LinkInstallContext& ctx, const std::string& slug);

}  // namespace tarnwick
