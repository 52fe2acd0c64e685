#include "common/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>
#include <memory>
#include <mutex>

#include "common/ascii.h"
#include "common/fs.h"
#include "common/utf8.h"

namespace tarnwick {
namespace {

constexpr const char* kBuilderError = "builder error";
constexpr const char* kBodyError = "request or response body error";

// RFC 9110 token characters: header names and methods.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

// Browsers and URL libraries accept a few characters that RFC 3986 does not
// (blanks inside a path, non-ASCII text) by percent-encoding them. Other
// control bytes make the URL invalid.
std::optional<std::string> prepare_url_text(std::string_view in) {
  auto is_c0_or_space = [](unsigned char c) { return c <= 0x20; };
  size_t b = 0, e = in.size();
  while (b < e && is_c0_or_space(static_cast<unsigned char>(in[b]))) ++b;
  while (e > b && is_c0_or_space(static_cast<unsigned char>(in[e - 1]))) --e;
  std::string out;
  out.reserve(e - b);
  static const char* hex = "0123456789ABCDEF";
  for (size_t i = b; i < e; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c >= 0x80 ||
        std::string_view(" \"<>`{}|^").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct ParsedUrl {
  std::string scheme;
  std::string userinfo;  // encoded, empty when absent
  bool has_userinfo = false;
  std::string rest;  // host[:port]/path[?query][#fragment], normalised

  std::string text() const { return scheme + "://" + (has_userinfo ? userinfo + "@" : "") + rest; }
  std::string display() const { return scheme + "://" + (has_userinfo ? "***@" : "") + rest; }
};

// Parses without guessing: the scheme must be written and be http or https,
// and there must be a host. The result is in the form a browser prints:
// scheme and host in lower case, no default port, "/" for an empty path.
std::optional<ParsedUrl> parse_http_url(std::string_view text) {
  auto prepared = prepare_url_text(text);
  if (!prepared) return std::nullopt;
  auto parsed = boost::urls::parse_uri(*prepared);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  ParsedUrl out;
  out.scheme = ascii_lower(u.scheme());
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
  if (u.has_userinfo()) {
    out.has_userinfo = true;
    out.userinfo = std::string(u.encoded_userinfo());
  }
  std::string host(u.encoded_host_and_port().substr(0, u.encoded_host().size()));
  if (u.host_type() != boost::urls::host_type::ipvfuture) host = ascii_lower(host);
  out.rest = host;
  if (u.has_port() && !u.port().empty()) {
    bool default_port = (out.scheme == "http" && u.port_number() == 80) ||
                        (out.scheme == "https" && u.port_number() == 443);
    if (!default_port) out.rest.append(":").append(u.port());
  }
  std::string_view path = u.encoded_path();
  out.rest.append(path.empty() ? std::string_view("/") : path);
  // Appended piece by piece: a temporary built with operator+ makes GCC 12's
  // optimiser report a false -Wrestrict overlap in Release builds.
  if (u.has_query()) out.rest.append("?").append(u.encoded_query());
  if (u.has_fragment()) out.rest.append("#").append(u.encoded_fragment());
  return out;
}

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

struct Transfer {
  const HttpRequest* req = nullptr;
  ReplyCap cap = ReplyCap::unbounded_stream();
  CURL* handle = nullptr;
  bool seen_https = false;
  std::optional<std::string_view> refused;  // why a hop was not sent
  bool too_large = false;
  bool error_body_cut = false;
  int write_errno = 0;
  size_t body_bytes = 0;
  bool follow = false;
  int redirects_seen = 0;
  bool any_head = false;
  bool final_head = false;  // the reply whose body the caller gets has its head in
  bool aborted = false;
  bool in_head = false;
  HttpResponse resp;
};

bool is_success_status(int status) { return status >= 200 && status <= 299; }

// Whether an error reply's body is kept short rather than refused.
bool cuts_error_body(const Transfer& t) {
  return t.req->max_error_body_bytes != 0 && !is_success_status(t.resp.status);
}

bool announced_too_large(const Transfer& t) {
  if (!t.cap.bounded() || cuts_error_body(t) || iequals(t.req->method, "HEAD")) return false;
  auto length = t.resp.header("Content-Length");
  if (!length || length->empty()) return false;
  uint64_t n = 0;
  for (char c : *length) {
    if (c < '0' || c > '9') return false;
    if (n > (UINT64_MAX - 9) / 10) return true;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n > t.cap.bytes();
}

// Called per head line for every reply curl sees: 1xx interim replies and the
// redirects it follows included. A new status line starts a new head, so the
// headers kept are always those of the last reply.
size_t on_header_line(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  const size_t len = line.size();
  if (line.starts_with("HTTP/")) {
    t->any_head = true;
    t->in_head = true;
    t->final_head = false;
    t->resp.headers.clear();
    t->resp.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int code = 0, digits = 0;
      while (digits < 3 && digits < static_cast<int>(rest.size()) &&
             std::isdigit(static_cast<unsigned char>(rest[digits]))) {
        code = code * 10 + (rest[digits] - '0');
        ++digits;
      }
      t->resp.status = code;
    }
    return len;
  }
  if (!t->in_head) return len;
  std::string_view body = trim_head_line(line);
  if (body.empty()) {
    // End of one head. Decide whether curl goes on to another reply.
    t->in_head = false;
    const int st = t->resp.status;
    bool interim = st >= 100 && st < 200 && st != 101;
    bool redirect = t->follow && st >= 300 && st < 400 && st != 304 && t->resp.header("Location");
    if (interim) return len;
    if (redirect) {
      ++t->redirects_seen;
      return len;
    }
    t->final_head = true;
    if (announced_too_large(*t)) {
      t->too_large = true;
      return 0;
    }
    if (t->req->on_head && !t->req->on_head(t->resp)) {
      t->aborted = true;
      return 0;
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->resp.headers.empty()) {
    auto& v = t->resp.headers.back().second;
    v += ' ';
    v += body;
    return len;
  }
  auto colon = body.find(':');
  if (colon == std::string_view::npos) return len;
  t->resp.headers.emplace_back(std::string(trim_head_line(body.substr(0, colon))),
                               std::string(trim_head_line(body.substr(colon + 1))));
  return len;
}

// False when the piece could not be handed on; the transfer then ends.
bool deliver_piece(Transfer* t, std::string_view piece) {
  if (t->req->body_fd >= 0) {
    const FileOps& ops = t->req->body_file_ops ? *t->req->body_file_ops : real_file_ops();
    if (int e = ops.write_all(t->req->body_fd, piece)) {
      t->write_errno = e;
      return false;
    }
  }
  if (t->req->on_body) {
    if (!t->req->on_body(piece)) {
      t->aborted = true;
      return false;
    }
  } else if (t->req->body_fd < 0) {
    t->resp.body.append(piece);
  }
  return true;
}

size_t on_body_piece(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view piece(data, size * n);
  const size_t before = t->body_bytes;
  t->body_bytes += piece.size();
  if (cuts_error_body(*t)) {
    const size_t cap = t->req->max_error_body_bytes;
    if (t->body_bytes <= cap) return deliver_piece(t, piece) ? piece.size() : 0;
    if (before < cap && !deliver_piece(t, piece.substr(0, cap - before))) return 0;
    t->error_body_cut = true;
    return 0;
  }
  if (t->cap.bounded() && t->body_bytes > t->cap.bytes()) {
    t->too_large = true;
    return 0;
  }
  return deliver_piece(t, piece) ? piece.size() : 0;
}

int on_progress_tick(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  static_cast<Transfer*>(p)->req->on_progress();
  return 0;
}

bool is_loopback_ip(std::string_view ip) {
  return ip.starts_with("127.") || ip == "::1" || ip.starts_with("::ffff:127.");
}

// Runs before every request is sent, the first and each redirect's, with the
// address actually connected to.
int check_secure_hop(void* p, char* primary_ip, char*, int, int) {
  auto* t = static_cast<Transfer*>(p);
  char* scheme = nullptr;
  curl_easy_getinfo(t->handle, CURLINFO_SCHEME, &scheme);
  const bool https = scheme && iequals(scheme, "https");
  if (https) {
    t->seen_https = true;
    return CURL_PREREQFUNC_OK;
  }
  if (t->seen_https) {
    t->refused = kHttpsRedirectRefused;
    return CURL_PREREQFUNC_ABORT;
  }
  if (!primary_ip || !is_loopback_ip(primary_ip)) {
    t->refused = kPlainHttpRefused;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

HttpResult builder_failure(std::string cause) {
  HttpResult r;
  r.error = HttpError{HttpFailure::Builder, kBuilderError, std::move(cause)};
  return r;
}

// Why the request cannot go out as given (a "builder error" cause); nothing
// when it can.
std::optional<std::string> request_refusal(const HttpRequest& req, const std::string& method) {
  if (!is_token(method)) return "invalid method";
  for (const auto& [k, v] : req.headers) {
    if (!is_token(k)) return "invalid header name";
    if (!is_field_value(v)) return "invalid header value";
  }
  if (!is_field_value(req.user_agent)) return "invalid user agent";
  return std::nullopt;
}

// False when curl ran out of memory for the list.
bool add_header_lines(const HttpRequest& req, std::unique_ptr<curl_slist, SlistDeleter>& list) {
  auto add = [&](const std::string& line) -> bool {
    curl_slist* n = curl_slist_append(list.get(), line.c_str());
    if (!n) return false;
    list.release();
    list.reset(n);
    return true;
  };
  bool has_content_type = false, has_expect = false;
  for (const auto& [k, v] : req.headers) {
    if (iequals(k, "Content-Type")) has_content_type = true;
    if (iequals(k, "Expect")) has_expect = true;
    // curl drops "Name:" lines as "remove this header"; "Name;" is its way
    // of sending the header with an empty value.
    if (!add(v.empty() ? k + ";" : k + ": " + v)) return false;
  }
  // A body sent with curl's POST machinery would otherwise get a form
  // Content-Type the caller never asked for, and an Expect header that makes
  // some servers wait a second before answering.
  if (req.body && !has_content_type && !add("Content-Type:")) return false;
  if (!has_expect && !add("Expect:")) return false;
  return true;
}

void set_transfer_options(CURL* h, const HttpRequest& req, const std::string& method,
                          const std::string& request_url, curl_slist* headers, Transfer& t,
                          char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, request_url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, t.follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::max(req.max_redirects, 0)));
  // Credentials stay with the host they were given for: curl drops
  // Authorization and Cookie on a redirect to another host or port unless
  // told otherwise, and we never tell it otherwise.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<long long>(req.timeout.count(), 0)));
  if (req.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(req.connect_timeout->count(), 1)));
  if (!req.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (!req.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.ca_file.c_str());
  if (req.on_progress) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress_tick);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (req.secure_only) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, check_secure_hop);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  }

  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// The caller's view of a finished transfer: the reply, the reply with its
// body's failure, or why no reply came.
HttpResult transfer_result(CURLcode rc, std::string cause, Transfer& t, const ParsedUrl& url,
                           const char* effective) {
  HttpResult result;
  if (t.final_head && (rc == CURLE_OK || t.error_body_cut)) {
    result.response = std::move(t.resp);
    result.response->body_truncated = t.error_body_cut;
    return result;
  }
  if (t.final_head) {
    // The head is in, so the failure belongs to the body: a cut connection,
    // the time limit, a cap, a full disk, or the caller stopping the read.
    if (t.aborted) cause = "aborted by caller";
    result.response = std::move(t.resp);
    if (t.too_large) {
      result.error = HttpError{
          HttpFailure::TooLarge,
          std::string(kResponseTooLarge) + " (超过 " + byte_limit_text(t.cap.bytes()) + ")", cause};
    } else if (t.write_errno) {
      result.error = HttpError{HttpFailure::Write, os_error_text(t.write_errno), cause};
    } else {
      result.error = HttpError{HttpFailure::Body, kBodyError, cause};
    }
    return result;
  }
  if (!t.any_head && (rc == CURLE_URL_MALFORMAT || rc == CURLE_OUT_OF_MEMORY))
    return builder_failure(cause);
  // The URL that failed: the request's own, or the redirect target curl was
  // following when it failed.
  if (t.refused) {
    result.error = HttpError{HttpFailure::Send, std::string(*t.refused), cause};
    return result;
  }
  std::string failed_url =
      t.redirects_seen > 0 && effective ? http_display_url(effective) : url.display();
  result.error =
      HttpError{HttpFailure::Send, "error sending request for url (" + failed_url + ")", cause};
  return result;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

HttpError http_decode_error(std::string cause) {
  return HttpError{HttpFailure::Decode, "error decoding response body", std::move(cause)};
}

std::string mask_url_userinfo(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  size_t auth_begin = sep + 3;
  size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::string_view authority = url.substr(auth_begin, auth_end - auth_begin);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, auth_begin));
  out += "***";
  out += url.substr(auth_begin + at);
  return out;
}

std::string http_display_url(std::string_view url) {
  auto u = parse_http_url(url);
  if (!u) return mask_url_userinfo(url);
  return u->display();
}

HttpResult http_send(const HttpRequest& req, ReplyCap cap) {
  if (!cap.bounded() && !req.on_body && req.body_fd < 0)
    return builder_failure("an unbounded reply must be read piece by piece");
  auto url = parse_http_url(req.url);
  if (!url) return builder_failure("invalid URL");
  const std::string method = req.method.empty() ? std::string("GET") : req.method;
  if (auto refused = request_refusal(req, method)) return builder_failure(*refused);

  curl_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return builder_failure("curl_easy_init failed");
  CURL* h = curl.get();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (!add_header_lines(req, headers)) return builder_failure("out of memory");

  const std::string request_url = url->text();
  Transfer t;
  t.req = &req;
  t.cap = cap;
  t.handle = h;
  t.follow = req.max_redirects > 0;
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_transfer_options(h, req, method, request_url, headers.get(), t, errbuf);

  CURLcode rc = curl_easy_perform(h);
  std::string cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) t.resp.final_url = effective;
  return transfer_result(rc, std::move(cause), t, *url, effective);
}

std::string http_error_body_text(const HttpResponse& response) {
  if (!response.body_truncated) return utf8_lossy(response.body);
  // A character the cut split in two is held back, not shown as U+FFFD.
  Utf8Carry carry;
  return carry.feed(response.body) + "…";
}

std::string byte_limit_text(uint64_t bytes) {
  if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string http_reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

std::string http_status_text(int status) {
  return std::to_string(status) + " " + http_reason_phrase(status);
}

}  // namespace tarnwick
