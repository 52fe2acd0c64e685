#include "skills/skill_download.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "common/fs.h"
#include "common/http.h"
#include "common/utf8.h"
#include "skills/market_common.h"
#include "skills/skill_cli.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

HttpRequest market_get(const std::string& url, std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.url = url;
  req.timeout = timeout;
  req.user_agent = std::string(kMarketUserAgent);
  return req;
}

std::string ec_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// Plain components of an entry name, both separators counted, with drive
// prefixes, roots, "." and ".." dropped, so no entry leaves its folder.
fs::path entry_relative_path(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  fs::path out;
  bool first = true;
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t end = name.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(pos, end - pos);
    if (first && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
      part.remove_prefix(2);
    first = false;
    if (!part.empty() && part != "." && part != "..") out /= std::string(part);
    pos = end + 1;
  }
  return out;
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// Writes one entry's data to a new regular file; links are never followed.
Status copy_entry(archive* a, const fs::path& target) {
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Err(os_error_text(errno));
  std::vector<char> buf(64 * 1024);
  Status st;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      st = Err(archive_text(a));
      break;
    }
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
      const ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        st = Err(os_error_text(errno));
        break;
      }
      done += static_cast<size_t>(w);
    }
    if (!st) break;
  }
  if (::close(fd) != 0 && st) st = Err(os_error_text(errno));
  return st;
}

Status unpack_into(std::string_view bytes, const fs::path& folder) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return Err("解压失败: out of memory");
  archive_read_support_format_zip_seekable(a.get());
  archive_read_support_filter_none(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return Err("解压失败: " + archive_text(a.get()));
  bool first = true;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      // Until a first entry was read, the bytes are not an archive at all.
      return Err(first ? "解压失败: " + archive_text(a.get()) : archive_text(a.get()));
    }
    first = false;
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const fs::path rel = entry_relative_path(name);
    const fs::path out = folder / rel;
    std::error_code ec;
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(out, ec);
      if (ec) return Err(ec_text(ec));
      continue;
    }
    if (rel.empty()) continue;  // nothing but separators and dots: no file to make
    fs::create_directories(out.parent_path(), ec);
    if (ec) return Err(ec_text(ec));
    if (Status st = copy_entry(a.get(), out); !st) return st;
  }
  return {};
}

std::atomic<unsigned> g_staging_counter{0};

fs::path staging_path(const fs::path& skills_dir, const std::string& slug, const char* kind) {
  return skills_dir.parent_path() /
         (".skill-" + std::string(kind) + "-" + slug + "-" + std::to_string(::getpid()) + "-" +
          std::to_string(g_staging_counter.fetch_add(1)));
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
  std::string out;
  for (char c : *v) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return {};
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

bool starts_with_http(std::string_view url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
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
  if (ec) return Err(ec_text(ec));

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

  const fs::path staging = staging_path(skills_dir, slug, "new");
  fs::create_directories(staging, ec);
  if (ec) return Err(ec_text(ec));
  if (Status st = unpack_into(archive, staging); !st) {
    fs::remove_all(staging, ec);
    return st;
  }

  // The old folder steps aside first and comes back if the new one cannot
  // take its place, so there is never a moment without either.
  const fs::path target = skills_dir / slug;
  std::optional<fs::path> old;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec) {
    old = staging_path(skills_dir, slug, "old");
    fs::rename(target, *old, ec);
    if (ec) {
      const std::string text = ec_text(ec);
      fs::remove_all(staging, ec);
      return Err(text);
    }
  }
  fs::rename(staging, target, ec);
  if (ec) {
    const std::string text = ec_text(ec);
    if (old) fs::rename(*old, target, ec);
    fs::remove_all(staging, ec);
    return Err(text);
  }
  if (old) fs::remove_all(*old, ec);
  fs::remove(zip_file, ec);
  return {};
}

Result<std::string> install_skill(const SkillFetchContext& ctx, const std::string& slug) {
  if (!is_market_slug(slug)) return Err(invalid_slug_text(slug));
  HttpResult r = http_send(market_get(download_url_for_slug(ctx.search_base, slug), ctx.timeout));
  if (!r.response) return Err("下载失败: " + (r.error ? r.error->text : std::string()));
  const int status = r.response->status;
  if (status < 200 || status > 299) return Err("下载失败: HTTP " + http_status_text(status));
  if (r.error) return Err("读取失败: " + r.error->text);
  if (Status st = unpack_market_archive(ctx.skills_dir, slug, r.response->body); !st)
    return Err(st.error());
  return "已安装: " + slug;
}

Result<std::string> download_skill_package(const SkillFetchContext& ctx, const std::string& slug,
                                           const std::string& name,
                                           const std::string& download_url) {
  if (!is_market_slug(slug)) return Err(invalid_slug_text(slug));
  std::vector<std::string> candidates;
  if (starts_with_http(download_url)) candidates.push_back(download_url);
  candidates.push_back(download_url_for_slug(ctx.search_base, slug));

  std::string last_error;
  std::optional<std::string> archive;
  for (const std::string& url : candidates) {
    HttpRequest req = market_get(url, ctx.timeout);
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
      last_error = "读取失败 " + where + r.error->text;
      continue;
    }
    if (Status st = check_zip_body(r.response->body); !st) {
      last_error = "下载失败 " + where + st.error();
      continue;
    }
    archive = std::move(r.response->body);
    break;
  }
  if (!archive) return pull_with_brenmoor(*ctx.env, slug, name, last_error);
  if (Status st = unpack_market_archive(ctx.skills_dir, slug, *archive); !st)
    return Err(st.error());
  return "已安装: " + name;
}

}  // namespace tarnwick
