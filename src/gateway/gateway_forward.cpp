#include "gateway/gateway_forward.h"

#include <algorithm>

#include "common/ascii.h"

namespace tarnwick {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of "scheme://" at the start of `s`, or 0 when it does not begin so.
size_t scheme_prefix_length(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return 0;
  size_t i = 1;
  while (i < s.size() &&
         (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  return s.substr(i).starts_with("://") ? i + 3 : 0;
}

// Stricter than a field value: a caller's byte from 0x80 on (obs-text, which a
// recipient may read in any charset or refuse) is left behind too.
bool value_forwardable(std::string_view v) {
  return is_field_value(v) && std::all_of(v.begin(), v.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x80;
         });
}

}  // namespace

std::string gateway_target_text(std::string_view target) {
  if (target == "*") return "*";
  if (target.starts_with('/')) return std::string(target);
  size_t scheme = scheme_prefix_length(target);
  if (scheme == 0) return {};  // authority form, as CONNECT sends it
  std::string_view rest = target.substr(scheme);
  size_t end = rest.find_first_of("/?");
  if (end == std::string_view::npos) return "/";
  std::string_view path_query = rest.substr(end);
  return std::string(path_query);
}

std::string gateway_upstream_path(std::string_view prefix, std::string_view target_text) {
  std::string_view text = target_text;
  if (text.starts_with("http://") || text.starts_with("https://")) {
    size_t slash = text.find('/', text.find("://") + 3);
    text = slash == std::string_view::npos ? std::string_view("/") : text.substr(slash);
  }
  if (prefix.empty() || text.starts_with(prefix)) return std::string(text);
  std::string out(prefix);
  if (!text.starts_with('/')) out += '/';
  out.append(text);
  return out;
}

HeaderList gateway_outgoing_headers(HeaderList caller_headers, std::string_view api_key) {
  HeaderList out;
  out.reserve(caller_headers.size() + 1);
  for (auto& [name, value] : caller_headers) {
    if (iequals(name, "host") || iequals(name, "authorization")) continue;
    // A server that reads "_" as "-" would take Transfer_Encoding for the
    // framing header beside the one the gateway frames the body by; such
    // names are dropped, as common proxies do by default.
    if (name.find('_') != std::string::npos) continue;
    if (!value_forwardable(value)) continue;
    bool replaced = false;
    for (auto& [n, v] : out) {
      if (iequals(n, name)) {
        v = std::move(value);
        replaced = true;
        break;
      }
    }
    if (!replaced) out.emplace_back(std::move(name), std::move(value));
  }
  std::string bearer = "Bearer " + std::string(api_key);
  // A key that could end the header line early goes nowhere rather than in
  // pieces; its bytes from 0x80 on are the user's own and pass.
  if (is_field_value(bearer)) out.emplace_back("authorization", std::move(bearer));
  return out;
}

std::string mask_query_values(std::string_view target_text) {
  size_t q = target_text.find('?');
  if (q == std::string_view::npos) return std::string(target_text);
  std::string out(target_text.substr(0, q + 1));
  std::string_view query = target_text.substr(q + 1);
  bool first = true;
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      out.append(pair.substr(0, eq + 1));
      if (eq + 1 < pair.size()) out += "***";
    } else if (!pair.empty()) {
      out += "***";  // a bare item may itself be a key
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

bool gateway_host_allowed(std::string_view host, uint16_t port) {
  std::string suffix = ":";
  suffix += std::to_string(port);
  return iequals(host, std::string("127.0.0.1").append(suffix)) ||
         iequals(host, std::string("localhost").append(suffix));
}

bool gateway_fetch_site_allowed(std::string_view site) {
  site = trim_ows(site);
  return iequals(site, "none") || iequals(site, "same-origin");
}

bool gateway_fetch_mode_allowed(std::string_view mode) {
  mode = trim_ows(mode);
  return !iequals(mode, "navigate") && !iequals(mode, "no-cors");
}

bool gateway_referer_allowed(std::string_view referer, uint16_t port) {
  referer = trim_ows(referer);
  if (referer.empty()) return true;
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
    std::string origin(host);
    origin += std::to_string(port);
    if (referer.size() < origin.size() || !iequals(referer.substr(0, origin.size()), origin))
      continue;
    if (referer.size() == origin.size()) return true;
    char next = referer[origin.size()];
    if (next == '/' || next == '?' || next == '#') return true;
  }
  return false;
}

bool gateway_transfer_encoding_allowed(std::string_view value) {
  return iequals(trim_ows(value), "chunked");
}

}  // namespace tarnwick
