#include "skills/skill_link.h"

#include <set>

#include "common/ascii.h"
#include "common/http.h"
#include "common/json.h"
#include "common/npm_name.h"
#include "common/utf8.h"
#include "db/service_settings.h"
#include "skills/market_common.h"
#include "skills/skill_cli.h"

namespace tarnwick {

namespace {

// Object keys are checked for repeats while the document is parsed: the
// finished json value would already have kept only the last one.
Result<json> parse_without_repeats(std::string_view body) {
  std::vector<std::set<std::string>> seen;
  bool repeated = false;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key:
        if (depth == 1 && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
          repeated = true;
        break;
      default:
        break;
    }
    return true;
  };
  try {
    json j = json::parse(body.begin(), body.end(), cb);
    if (repeated) return Err("duplicate field");
    return j;
  } catch (const json::exception& e) {
    return Err(e.what());
  }
}

}  // namespace

Result<WordPressSkill> read_wordpress_skill(std::string_view body) {
  auto parsed = parse_without_repeats(body);
  if (!parsed) return Err(parsed.error());
  const json& j = *parsed;
  WordPressSkill s;
  std::string* fields[] = {&s.slug, &s.name, &s.download_url, &s.npm_package};
  static const char* kKeys[] = {"slug", "name", "download_url", "npm_package"};
  if (j.is_array()) {
    if (j.size() < 2 || j.size() > 4) return Err("invalid length");
    for (size_t i = 0; i < j.size(); ++i) {
      if (!j[i].is_string()) return Err("invalid type");
      *fields[i] = j[i].get<std::string>();
    }
    return s;
  }
  if (!j.is_object()) return Err("invalid type");
  for (size_t i = 0; i < 4; ++i) {
    auto it = j.find(kKeys[i]);
    if (it == j.end()) {
      if (i < 2) return Err(std::string("missing field `") + kKeys[i] + "`");
      continue;
    }
    if (!it->is_string()) return Err("invalid type");
    *fields[i] = it->get<std::string>();
  }
  return s;
}

namespace {

// host[:port] of an address after its "://", without a user name.
std::string_view authority_after(std::string_view url, size_t sep) {
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return rest;
}

// The host of an address, without user name or port, for the toast.
std::string host_of(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url.substr(0, 64));
  std::string_view rest = authority_after(url, sep);
  if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
  return std::string(rest);
}

bool starts_with_http(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// scheme://host[:port] in lower case, without a user name: what a download
// address shares with a base address when both reach the same server.
std::string origin_of(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  return ascii_lower(url.substr(0, sep)) + "://" + ascii_lower(authority_after(url, sep));
}

}  // namespace

std::vector<std::string> link_sources_to_confirm(const LinkInstallContext& ctx,
                                                 const WordPressSkill& record) {
  std::vector<std::string> lines;
  if (starts_with_http(record.download_url)) {
    const std::string origin = origin_of(record.download_url);
    bool configured = false;
    for (const std::string* base : {&ctx.web_base, &ctx.fetch.search_base})
      if (!is_placeholder_service_url(*base) && origin == origin_of(*base)) configured = true;
    if (!configured) {
      // Shown in the question on one line: no line break or direction mark of
      // the server's may add lines of its own to it or turn it around.
      lines.push_back("下载主机: " + shown_on_one_line(std::string_view(origin).substr(
                                         origin.find("://") + 3, 253)));
    }
  }
  // A name npm would not be handed is never run, so there is nothing to ask.
  if (is_valid_npm_spec(record.npm_package))
    lines.push_back("npm 包: " + record.npm_package + "（将运行 npm install -g " +
                    record.npm_package + "）");
  return lines;
}

std::string link_sources_question(const std::string& slug, const std::vector<std::string>& lines) {
  std::string text =
      "技能 " + shown_on_one_line(slug) + " 的安装信息要求使用已配置的服务以外的来源：\n\n";
  for (const std::string& line : lines) text += line + "\n";
  return text + "\n它们会在本机下载或运行程序。是否继续安装？";
}

LinkToast install_skill_from_link(const LinkInstallContext& ctx, const std::string& slug) {
  // The link came from any web page and the record from a server: the user is
  // told where the code that was installed (or tried) came from.
  std::string sources;
  auto outcome = [&]() -> Result<std::string> {
    if (!is_market_slug(slug)) return Err(invalid_slug_text(slug));
    if (Status st = market_service_configured(ctx.web_base, kWebBaseUrlKey); !st)
      return Err(st.error());
    HttpRequest req;
    req.url = ctx.web_base + std::string(kSkillRecordPath) + percent_encode(slug);
    req.timeout = ctx.record_timeout;
    // Not read at all: any status but a success installs by slug alone.
    req.max_error_body_bytes = kErrorBodyTextBytes;
    HttpResult r = http_send(req, ReplyCap::at_most(kSkillRecordMaxBytes));
    if (!r.response || r.response->status < 200 || r.response->status > 299)
      return download_skill_package(ctx.fetch, slug, slug, "");
    if (r.error) return Err("解析技能信息失败: " + r.error->text);
    auto record = read_wordpress_skill(r.response->body);
    if (!record) return Err("解析技能信息失败: " + http_decode_error().text);
    std::vector<std::string> named;
    if (!record->download_url.empty()) named.push_back("下载主机 " + host_of(record->download_url));
    if (!record->npm_package.empty()) named.push_back("npm 包 " + record->npm_package);
    for (size_t i = 0; i < named.size(); ++i) sources += (i ? "，" : "") + named[i];
    // A record that names something npm would read as a folder, a file or an
    // address is not a registry's: nothing it names is fetched or run.
    if (!record->npm_package.empty() && !is_valid_npm_spec(record->npm_package))
      return Err(invalid_npm_package_text(record->npm_package));
    if (auto lines = link_sources_to_confirm(ctx, *record); !lines.empty()) {
      if (!ctx.confirm || !ctx.confirm(link_sources_question(slug, lines)))
        return Err("用户取消了安装");
    }

    if (!record->download_url.empty()) {
      auto got = download_skill_package(ctx.fetch, slug, record->name, record->download_url);
      if (got) return got;
    }
    if (!record->npm_package.empty()) {
      auto got = npm_install_skill(ctx.fetch.skills_dir, record->npm_package, slug, record->name,
                                   *ctx.fetch.env);
      if (got) return got;
    }
    return download_skill_package(ctx.fetch, slug, record->name, "");
  }();
  const std::string from = sources.empty() ? "" : "（来源: " + utf8_lossy(sources) + "）";
  if (outcome) return {*outcome + from, true};
  return {"安装失败: " + outcome.error() + from, false};
}

}  // namespace tarnwick
