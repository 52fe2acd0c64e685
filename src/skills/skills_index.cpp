#include "skills/skills_index.h"

#include "common/fs.h"
#include "common/http.h"
#include "common/utf8.h"
#include "db/service_settings.h"
#include "skills/market_common.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

std::string index_url(const IndexContext& ctx) {
  return ctx.web_base + std::string(kSkillsIndexPath);
}

Result<SkillsIndex> fetch_for_edit(const IndexContext& ctx) {
  if (Status st = market_service_configured(ctx.web_base, kWebBaseUrlKey); !st)
    return Err(st.error());
  HttpRequest req;
  req.url = index_url(ctx);
  req.timeout = ctx.timeout;
  HttpResult r = http_send(req, ReplyCap::at_most(kSkillsIndexMaxBytes));
  if (!r.response) return Err("下载技能列表失败: " + (r.error ? r.error->text : std::string()));
  if (r.error) return Err("读取失败: " + r.error->text);
  auto index = read_skills_index_text(utf8_lossy(r.response->body));
  if (!index) return Err("解析失败: " + index.error());
  return index;
}

Status write_edit_list(const IndexContext& ctx, SkillsIndex& index, fs::path& written) {
  if (ctx.app_data_dir.empty()) return Err("获取配置目录失败: unknown path");
  index.total = index.skills.size();
  written = ctx.app_data_dir / std::string(kSkillsUploadFile);
  std::lock_guard lock(skills_upload_list_mutex());
  // Written through a temporary file, so a failed write never leaves half a
  // list to be uploaded over the published index.
  return write_file_atomic(
      written, skills_index_file_text(index),
      AtomicWriteTexts{"写入临时文件失败: ", "写入临时文件失败: ", "写入临时文件失败: "});
}

}  // namespace

Result<std::vector<SkillInfo>> get_skills_index(const IndexContext& ctx) {
  if (Status st = market_service_configured(ctx.web_base, kWebBaseUrlKey); !st)
    return Err(st.error());
  HttpRequest req;
  req.url = index_url(ctx);
  req.timeout = ctx.timeout;
  req.user_agent = std::string(kMarketUserAgent);
  HttpResult r = http_send(req, ReplyCap::at_most(kSkillsIndexMaxBytes));
  if (!r.response) return Err("无法连接: " + (r.error ? r.error->text : std::string()));
  if (r.error) return Err("解析失败: " + r.error->text);
  auto index = read_skills_index_bytes(r.response->body);
  if (!index) return Err("解析失败: " + http_decode_error().text);
  return std::move(index->skills);
}

Result<std::string> add_skill_to_index(const IndexContext& ctx, const SkillInfo& skill) {
  auto index = fetch_for_edit(ctx);
  if (!index) return Err(index.error());
  for (const auto& s : index->skills)
    if (s.slug == skill.slug) return Err("技能 '" + skill.slug + "' 已存在");
  index->skills.push_back(skill);
  fs::path file;
  if (Status st = write_edit_list(ctx, *index, file); !st) return Err(st.error());
  return "已添加 " + skill.name + " 到列表（共 " + std::to_string(index->total) +
         " 个技能），文件已保存到 " + file.string();
}

Result<std::string> remove_skill_from_index(const IndexContext& ctx, const std::string& slug) {
  auto index = fetch_for_edit(ctx);
  if (!index) return Err(index.error());
  const size_t before = index->skills.size();
  std::erase_if(index->skills, [&](const SkillInfo& s) { return s.slug == slug; });
  if (index->skills.size() == before) return Err("未找到技能 '" + slug + "'");
  fs::path file;
  if (Status st = write_edit_list(ctx, *index, file); !st) return Err(st.error());
  return "已从列表删除 " + slug + "（剩余 " + std::to_string(index->total) +
         " 个技能），文件已保存到 " + file.string();
}

}  // namespace tarnwick
