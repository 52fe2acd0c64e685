#include "skills/market_search.h"

#include <algorithm>

#include "common/http.h"
#include "common/utf8.h"
#include "skills/market_common.h"

namespace tarnwick {

Result<std::vector<SkillInfo>> search_skills(const std::string& search_base,
                                             const std::string& query, uint32_t limit,
                                             std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.url = search_base;
  req.url.append(kSearchPath).append("?q=").append(percent_encode(query));
  req.url.append("&limit=").append(std::to_string(limit));
  req.timeout = timeout;
  req.user_agent = std::string(kMarketUserAgent);
  // Error replies are parsed too (a 500 may carry hits), so one cap for all.
  HttpResult r = http_send(req, ReplyCap::at_most(kSearchReplyMaxBytes));
  // Any status is read: the service's errors come as bodies that fail to parse.
  if (!r.response) return Err("搜索失败: " + (r.error ? r.error->text : std::string()));
  if (r.error) return Err("解析搜索结果失败: " + r.error->text);
  auto reply = read_search_response_bytes(r.response->body);
  if (!reply) return Err("解析搜索结果失败: " + http_decode_error().text);

  // The page asked for `limit` hits and shows every record it gets.
  std::vector<SkillInfo> out;
  out.reserve(std::min<size_t>(reply->results.size(), limit));
  for (auto& hit : reply->results) {
    if (out.size() >= limit) break;
    if (unicode_to_lower(hit.source) == "clawhub") continue;
    SkillInfo s;
    s.download_url = download_url_for_slug(search_base, hit.slug);
    s.slug = std::move(hit.slug);
    s.name = std::move(hit.name);
    s.description = std::move(hit.description);
    s.category = std::move(hit.category);
    s.author = std::move(hit.author);
    s.version = std::move(hit.version);
    s.downloadable = true;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tarnwick
