/*
 * Supplies the list of bundled skills from the first source that works. get_bundled_skills tries a
 * catalogue file in each folder it is given, passing it through from_file and parse_skills_file,
 * and falls back to the table in code. No list is cached, so each call reads the files again.
 */
#include "skills/bundled_skills.h"

#include <unistd.h>

#include <climits>

#include "common/fs.h"
#include "common/utf8.h"

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

LocalSkill bundled(const char* slug, const char* name, const char* category,
                   const char* description, const char* author) {
  // LocalSkill is filled by position, name before slug, while this helper takes the slug first;
  // swapping them would still compile.
  return LocalSkill{name, slug, description, "bundled", category, author, "1.0.0"};
}

std::optional<std::vector<LocalSkill>> from_file(const fs::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto list = parse_skills_file(*bytes);
  // The parse error text is dropped here, since the caller only needs to know whether to try the
  // next source.
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace

std::vector<LocalSkill> builtin_skills() {
  return {
      bundled("agent-email", "Agent Email", "邮件",
              "通过 QQ Agent 邮箱（OAuth 2.1）专用 CLI "
              "工具操作邮件：发送、回复、转发、搜索、读取、下载附件、管理收件箱",
              "VAzor"),
      bundled("pdf", "PDF 处理", "文档",
              "PDF 文件读取、合并、拆分、旋转、加水印、提取图片、OCR 识别", "OpenClaw"),
      bundled("xlsx", "Excel 处理", "表格", "Excel 文件读取、编辑、格式化、图表生成、数据清洗",
              "OpenClaw"),
      bundled("docx", "Word 处理", "文档", "Word 文档创建、读取、编辑、格式化、模板生成",
              "OpenClaw"),
      bundled("vazor-rules", "VAzor 运行规则", "系统",
              "OpenClaw 系统基础运行规则，强制加载，不可卸载", "OpenClaw"),
      bundled("vazor-env", "环境诊断工具", "系统", "OpenClaw skill 全链路环境诊断与安装工具",
              "OpenClaw"),
      bundled("find-skills", "技能发现助手", "系统", "帮助用户发现和安装 Agent 技能", "OpenClaw"),
      bundled("multi-search-engine", "多搜索引擎聚合", "搜索",
              "集成 17 个搜索引擎（8 个国内 + 9 个国际），支持高级搜索语法", "OpenClaw"),
      bundled("xbrowser", "浏览器自动化", "浏览器",
              "控制真实 Chrome/Edge/QQ 浏览器，支持登录态复用、截图、表单填写", "OpenClaw"),
      bundled("persona-switch", "人设切换", "系统",
              "切换 Agent 人设（赛博朋友/温柔伴侣/创始人龙虾）", "OpenClaw"),
      bundled("hermes", "Hermès 信息助手", "信息", "爱马仕产品、新闻、财务、官网资源查询",
              "OpenClaw"),
  };
}

Result<std::vector<LocalSkill>> parse_skills_file(std::string_view text) {
  auto file = read_skills_file_text(text);
  if (!file) return Err("解析 skills.json 失败: " + file.error());
  std::vector<LocalSkill> out;
  out.reserve(file->skills.size());
  for (auto& b : file->skills) {
    // The source is always "bundled", whatever the file contains. The strings are moved out, which
    // is fine because `file` is local and not used again.
    out.push_back(LocalSkill{std::move(b.name), std::move(b.slug), std::move(b.description),
                             "bundled", std::move(b.category), std::move(b.author),
                             std::move(b.version)});
  }
  return out;
}

std::vector<LocalSkill> get_bundled_skills(const std::optional<fs::path>& program_dir,
                                           const std::optional<fs::path>& app_data_dir) {
  if (program_dir) {
    // A catalogue that parses to an empty list still counts as found: the optional holds a value,
    // so neither the second folder nor the fixed table is consulted.
    if (auto list = from_file(*program_dir / "skills.json")) return std::move(*list);
  }
  if (app_data_dir) {
    if (auto list = from_file(*app_data_dir / "skills.json")) return std::move(*list);
  }
  return builtin_skills();
}

std::optional<fs::path> program_dir() {
  char buf[PATH_MAX];
  // readlink() adds no terminating zero, so the path is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  // The link names the program file, so "/opt/app/run" yields "/opt/app".
  return fs::path(std::string(buf, static_cast<size_t>(n))).parent_path();
}

}  // namespace tarnwick
