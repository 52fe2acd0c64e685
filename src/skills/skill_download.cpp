#include "skills/skill_download.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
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
  req.ca_file = ctx.ca_file;
  return req;
}

ReplyCap market_cap(const SkillFetchContext& ctx) {
  return ReplyCap::at_most(static_cast<size_t>(ctx.max_download_bytes));
}

// One answer on its way to the skills folder, written to a file of its own as
// it arrives (an archive may be as large as the unpacking cap, and several
// installs may run at once), so none is ever held in memory. The file is
// removed unless it is kept for the user to look at.
class DownloadFile {
 public:
  static Result<std::unique_ptr<DownloadFile>> create(const fs::path& skills_dir,
                                                      const std::string& slug) {
    std::error_code ec;
    fs::create_directories(skills_dir, ec);
    if (ec) return Err(os_error_text(ec.value()));
    std::string name = (skills_dir / ("." + slug + ".zip.XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Err(os_error_text(errno));
    return std::unique_ptr<DownloadFile>(new DownloadFile(fs::path(name), fd));
  }
  ~DownloadFile() {
    ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // Left at `target`, in place of what was there.
  void keep_as(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) == 0) {
      path_ = target;
      kept_ = true;
    }
  }

 private:
  DownloadFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_;
  bool kept_ = false;
};

// The downloaded file's size and first bytes, for check_zip_body.
Status check_zip_file(const DownloadFile& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return Err(os_error_text(errno));
  char head[4];
  const ssize_t n = ::pread(file.fd(), head, sizeof head, 0);
  if (n < 0) return Err(os_error_text(errno));
  return check_zip_body(std::string_view(head, static_cast<size_t>(n)),
                        static_cast<uint64_t>(st.st_size));
}

// Unpacks the download as the skill's folder; an archive that cannot be
// unpacked stays as <skills>/<slug>.zip, so the user can look at what arrived.
Status unpack_market_archive(const fs::path& skills_dir, const std::string& slug,
                             DownloadFile& file) {
  SkillUnpackOptions o;
  o.naming = EntryNaming::keep_structure;
  o.if_exists = IfExists::replace;
  ArchiveError err{ArchiveFailure::finish, {}, {}};
  const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  Result<int> reader = fd < 0 ? Result<int>(Err(os_error_text(errno))) : Result<int>(fd);
  auto r = [&] {
    // Closed before the file may be moved to where the user looks.
    ArchiveFile archive(skills_dir / (slug + ".zip"), std::move(reader));
    return install_skill_archive(skills_dir, slug, ArchiveInput::from_file(archive), o, &err);
  }();
  if (r) {
    // An archive kept by an earlier failed install says nothing any more.
    ::unlink((skills_dir / (slug + ".zip")).c_str());
    return {};
  }
  file.keep_as(skills_dir / (slug + ".zip"));
  if (err.kind == ArchiveFailure::not_archive) return Err("解压失败: " + err.cause);
  if (!err.cause.empty()) return Err(err.cause);
  return Err(r.error());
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

Status check_zip_body(std::string_view head, uint64_t size) {
  if (size < 22) return Err("响应过小 (" + std::to_string(size) + " bytes)");
  if (head.substr(0, 4) != std::string_view("PK\x03\x04", 4))
    return Err("响应不是 ZIP (前 4 字节: " + four_bytes(head) + ")");
  return {};
}

Result<std::string> install_skill(const SkillFetchContext& ctx, const std::string& slug) {
  if (!is_market_slug(slug)) return Err(invalid_slug_text(slug));
  if (Status st = market_service_configured(ctx.search_base, kSkillsSearchBaseUrlKey); !st)
    return Err(st.error());
  auto file = DownloadFile::create(ctx.skills_dir, slug);
  if (!file) return Err(file.error());
  HttpRequest req = market_get(ctx, download_url_for_slug(ctx.search_base, slug));
  req.body_fd = (*file)->fd();
  HttpResult r = http_send(req, market_cap(ctx));
  if (!r.response) return Err("下载失败: " + (r.error ? r.error->text : std::string()));
  const int status = r.response->status;
  if (status < 200 || status > 299) return Err("下载失败: HTTP " + http_status_text(status));
  if (r.error && r.error->kind == HttpFailure::TooLarge) return Err("下载失败: " + r.error->text);
  if (r.error) return Err("读取失败: " + r.error->text);
  if (Status st = unpack_market_archive(ctx.skills_dir, slug, **file); !st) return Err(st.error());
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
  std::unique_ptr<DownloadFile> archive;
  for (const std::string& url : candidates) {
    auto file = DownloadFile::create(ctx.skills_dir, slug);
    if (!file) {
      last_error = "下载失败 (" + url + "): " + file.error();
      continue;
    }
    HttpRequest req = market_get(ctx, url);
    req.body_fd = (*file)->fd();
    // An answer that the checks below refuse anyway is not read to its end.
    req.on_head = [](const HttpResponse& head) {
      return head.status >= 200 && head.status <= 299 &&
             check_zip_content_type(content_type_of(head)).ok();
    };
    HttpResult r = http_send(req, market_cap(ctx));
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
    if (Status st = check_zip_file(**file); !st) {
      last_error = "下载失败 " + where + st.error();
      continue;
    }
    archive = std::move(*file);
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
