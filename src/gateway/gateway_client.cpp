#include "gateway/gateway_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string_view>

namespace tarnwick {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Every descriptor of the program is close-on-exec, curl's sockets too.
curl_socket_t open_cloexec_socket(void*, curlsocktype, struct curl_sockaddr* addr) {
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// What the header and body callbacks collect for one transfer.
struct Transfer {
  bool in_head = false;
  int status = 0;
  std::string reason;
  HeaderList lines;  // of the current head, in arrival order
  int heads_completed = 0;
  std::chrono::steady_clock::time_point head_time{};
  std::string body;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new head: after a 1xx reply or a followed redirect only the last one
    // counts, and so does only its body.
    t->in_head = true;
    t->lines.clear();
    t->body.clear();
    t->reason.clear();
    t->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t i = 0;
      int code = 0;
      while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9')
        code = code * 10 + (rest[i++] - '0');
      t->status = code;
      t->reason = std::string(trim_ows(rest.substr(i)));
    }
    return len;
  }
  if (!t->in_head) return len;  // trailers after a chunked body are not relayed
  if (line == "\r\n" || line == "\n") {
    t->in_head = false;
    if (t->status >= 200) {
      ++t->heads_completed;
      t->head_time = std::chrono::steady_clock::now();
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->lines.empty()) {
    // An obsolete folded line continues the previous value.
    std::string_view more = trim_ows(line);
    if (!more.empty()) {
      auto& v = t->lines.back().second;
      if (!v.empty()) v += ' ';
      v.append(more);
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  t->lines.emplace_back(std::string(line.substr(0, colon)),
                        std::string(trim_ows(line.substr(colon + 1))));
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * n);
  return size * n;
}

HeaderList group_by_name(HeaderList lines) {
  HeaderList out;
  out.reserve(lines.size());
  std::vector<bool> taken(lines.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (taken[i]) continue;
    for (size_t j = i; j < lines.size(); ++j) {
      if (!taken[j] && iequals(lines[j].first, lines[i].first)) {
        taken[j] = true;
        out.push_back(std::move(lines[j]));
      }
    }
  }
  return out;
}

bool has_header(const HeaderList& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (iequals(k, name)) return true;
  return false;
}

}  // namespace

struct GatewayClient::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mu;
  std::vector<CURL*> idle;

  Impl() {
    ensure_curl_global();
    share = curl_share_init();
    if (share) {
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }

  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) self->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) self->locks[data].unlock();
  }

  // Easy handles are kept for reuse; the share keeps the connections.
  CURL* acquire() {
    {
      std::lock_guard lock(idle_mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (h && share) curl_easy_setopt(h, CURLOPT_SHARE, share);
    return h;
  }

  void release(CURL* h) {
    std::lock_guard lock(idle_mu);
    idle.push_back(h);
  }
};

GatewayClient::GatewayClient() : impl_(std::make_unique<Impl>()) {}
GatewayClient::~GatewayClient() = default;

UpstreamReply GatewayClient::send(const UpstreamRequest& req) {
  UpstreamReply reply;
  // The caller's URL is never completed with a guessed scheme.
  if (!istarts_with(req.url, "http://") && !istarts_with(req.url, "https://")) {
    reply.error = std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) +
                  ": upstream URL must begin with http:// or https://";
    return reply;
  }
  CURL* h = impl_->acquire();
  if (!h) {
    reply.error = curl_easy_strerror(CURLE_FAILED_INIT);
    return reply;
  }

  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers) {
    // "Name:" with nothing after it would make curl drop the header; "Name;"
    // is its way of sending an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }

  const bool is_head = req.method == "HEAD";
  const bool send_body = !is_head && (req.has_body || req.method == "POST");
  // curl would add a form Content-Type to a body and an Expect to a large one;
  // the upstream gets neither unless the caller sent them.
  if (send_body && !has_header(req.headers, "content-type"))
    headers = curl_slist_append(headers, "Content-Type:");
  if (!has_header(req.headers, "expect")) headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The shared pool is capped by each transfer's MAXCONNECTS; the default of 5
  // would close connections as soon as more than five callers are busy.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1024L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  static const std::string kEmpty;
  if (is_head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (send_body) {
    const std::string& body = req.body ? *req.body : kEmpty;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  // Detach everything that points into this frame before the handle is pooled.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  impl_->release(h);

  // A head that curl went on to follow is not the final one: the final head is
  // there only when more heads completed than redirects were followed.
  bool final_head = t.heads_completed > redirects && rc != CURLE_TOO_MANY_REDIRECTS;
  if (final_head) {
    reply.head_received = true;
    reply.status = static_cast<uint16_t>(t.status);
    reply.reason = std::move(t.reason);
    reply.headers = group_by_name(std::move(t.lines));
    reply.head_time = t.head_time;
    if (rc == CURLE_OK) {
      reply.body = std::move(t.body);
    } else {
      reply.body_failed = true;
    }
    return reply;
  }
  if (rc == CURLE_OK) rc = CURLE_WEIRD_SERVER_REPLY;
  reply.error = curl_easy_strerror(rc);
  if (errbuf[0] != '\0' && reply.error != errbuf) reply.error += std::string(": ") + errbuf;
  return reply;
}

}  // namespace tarnwick
