#include "skills/skill_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "common/fs.h"
#include "common/http.h"
#include "db/service_settings.h"
#include "skills/market_common.h"
#include "skills/skill_archive.h"
#include "skills/skill_cli.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

HttpRequest market_get(const SkillFetchContext& ctx, const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.timeout = ctx.timeout;
  req.user_agent = std::string(kMarketUserAgent);
  // What arrives here is unpacked into the skills folder and may run.
  req.secure_only = true;
  req.max_body_bytes = static_cast<size_t>(ctx.max_download_bytes);
  req.ca_file = ctx.ca_file;
  return req;
}

std::string four_bytes(std::string_view body) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "[";
  for (size_t i = 0; i < 4 && i < body.size(); ++i) {
    if (i) out += ", ";
    const auto c = static_cast<unsigned char>(body[i]);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out + "]";
}

std::string content_type_of(const HttpResponse& r) {
  auto v = r.header("Content-Type");
  if (!v) return {};
  for (char c : *v) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return {};
  }
  return ascii_lower(*v);
}

bool starts_with_http(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

Status check_zip_content_type(std::string_view ct) {
  if (ct.empty() || ct.find("zip") != std::string_view::npos ||
      ct.find("octet-stream") != std::string_view::npos)
    return {};
  return Err("非 ZIP 响应 (Content-Type: " + std::string(ct) + ")");
}

Status check_zip_body(std::string_view body) {
  if (body.size() < 22) return Err("响应过小 (" + std::to_string(body.size()) + " bytes)");
  if (body.substr(0, 4) != std::string_view("PK\x03\x04", 4))
    return Err("响应不是 ZIP (前 4 字节: " + four_bytes(body) + ")");
  return {};
}

Status unpack_market_archive(const fs::path& skills_dir, const std::string& slug,
                             std::string_view archive) {
  if (!is_market_slug(slug)) return Err(invalid_slug_text(slug));
  std::error_code ec;
  fs::create_directories(skills_dir, ec);
  if (ec) return Err(os_error_text(ec.value()));

  // Kept when the unpacking fails, so the user can look at what arrived.
  const fs::path zip_file = skills_dir / (slug + ".zip");
  {
    const int fd =
        ::open(zip_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Err(os_error_text(errno));
    const int werr = real_file_ops().write_all(fd, archive);
    const bool closed = ::close(fd) == 0;
    if (werr) return Err(os_error_text(werr));
    if (!closed) return Err(os_error_text(errno));
  }

  SkillUnpackOptions o;
  o.naming = EntryNaming::keep_structure;
  o.if_exists = IfExists::replace;
  ArchiveError err{ArchiveFailure::finish, {}, {}};
  auto r = install_skill_archive(skills_dir, slug, ArchiveInput::from_bytes(archive), o, &err);
  if (!r) {
    if (err.kind == ArchiveFailure::not_archive) return Err("解压失败: " + err.cause);
    if (!err.cause.empty()) return Err(err.cause);
    return Err(r.error());
  }
  fs::remove(zip_file, ec);
  return {};
}

Result<std::string> install_skill(const SkillFetchContext& ctx, const std::string& slug) {
  if (!is_market_slug(slug)) return Err(invalid_slug_text(slug));
  if (Status st = market_service_configured(ctx.search_base, kSkillsSearchBaseUrlKey); !st)
    return Err(st.error());
  HttpResult r = http_send(market_get(ctx, download_url_for_slug(ctx.search_base, slug)));
  if (!r.response) return Err("下载失败: " + (r.error ? r.error->text : std::string()));
  const int status = r.response->status;
  if (status < 200 || status > 299) return Err("下载失败: HTTP " + http_status_text(status));
  if (r.error && r.error->kind == HttpFailure::TooLarge) return Err("下载失败: " + r.error->text);
  if (r.error) return Err("读取失败: " + r.error->text);
  if (Status st = unpack_market_archive(ctx.skills_dir, slug, r.response->body); !st)
    return Err(st.error());
  return "已安装: " + slug;
}

Result<std::string> download_skill_package(const SkillFetchContext& ctx, const std::string& slug,
                                           const std::string& name,
                                           const std::string& download_url) {
  if (!is_market_slug(slug)) return Err(invalid_slug_text(slug));
  // An address of the record's own is tried whatever the search service's
  // state; only the fall-back to that service needs it to be set up.
  const Status search_set_up = market_service_configured(ctx.search_base, kSkillsSearchBaseUrlKey);
  std::vector<std::string> candidates;
  if (starts_with_http(download_url)) candidates.push_back(download_url);
  if (search_set_up) candidates.push_back(download_url_for_slug(ctx.search_base, slug));

  std::string last_error;
  std::optional<std::string> archive;
  for (const std::string& url : candidates) {
    HttpRequest req = market_get(ctx, url);
    // An answer that the checks below refuse anyway is not read to its end.
    req.on_head = [](const HttpResponse& head) {
      return head.status >= 200 && head.status <= 299 &&
             check_zip_content_type(content_type_of(head)).ok();
    };
    HttpResult r = http_send(req);
    const std::string where = "(" + url + "): ";
    if (!r.response) {
      last_error = "下载失败 " + where + (r.error ? r.error->text : std::string());
      continue;
    }
    const int status = r.response->status;
    if (status < 200 || status > 299) {
      last_error = "下载失败 " + where + "HTTP " + http_status_text(status);
      continue;
    }
    if (Status st = check_zip_content_type(content_type_of(*r.response)); !st) {
      last_error = "下载失败 " + where + st.error();
      continue;
    }
    if (r.error) {
      last_error = (r.error->kind == HttpFailure::TooLarge ? "下载失败 " : "读取失败 ") + where +
                   r.error->text;
      continue;
    }
    if (Status st = check_zip_body(r.response->body); !st) {
      last_error = "下载失败 " + where + st.error();
      continue;
    }
    archive = std::move(r.response->body);
    break;
  }
  if (!archive) {
    // The client still has its own way to the skill; without it, what is
    // missing is the setting.
    if (!search_set_up && !find_brenmoor_cli(*ctx.env)) return Err(search_set_up.error());
    return pull_with_brenmoor(*ctx.env, slug, name, last_error);
  }
  if (Status st = unpack_market_archive(ctx.skills_dir, slug, *archive); !st)
    return Err(st.error());
  return "已安装: " + name;
}

}  // namespace tarnwick
