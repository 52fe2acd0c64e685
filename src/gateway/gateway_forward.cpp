#include "gateway/gateway_forward.h"

#include <unistd.h>

#include <cerrno>

#include "common/ascii.h"
#include "gateway/gateway_log.h"
#include "gateway/gateway_loops.h"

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

bool value_forwardable(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
  return true;
}

bool has_control_byte(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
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
  // A value with a control byte could end the header line early; such a key
  // goes nowhere rather than in pieces.
  if (!has_control_byte(bearer)) out.emplace_back("authorization", std::move(bearer));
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

bool gateway_transfer_encoding_allowed(std::string_view value) {
  return iequals(trim_ows(value), "chunked");
}

namespace {

void write_all(int fd, std::string_view s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The lines a loop made during its current turn, written together at its end.
thread_local std::string t_stderr_lines;

void flush_stderr_lines() {
  write_all(STDERR_FILENO, t_stderr_lines);
  t_stderr_lines.clear();
}

}  // namespace

void gateway_stderr_line(std::string_view line) {
  if (current_gateway_loop()) {
    bool first = t_stderr_lines.empty();
    t_stderr_lines.append(line);
    t_stderr_lines += '\n';
    if (first) at_turn_end(flush_stderr_lines);
    return;
  }
  std::string s;
  s.reserve(line.size() + 1);
  s.append(line);
  s += '\n';
  write_all(STDERR_FILENO, s);
}

std::shared_ptr<UpstreamExchange> forward_to_upstream(std::shared_ptr<GatewayState> state,
                                                      ForwardInput in,
                                                      std::function<void(ForwardOutcome)> done) {
  UpstreamSnapshot up = state->upstream();
  UpstreamRequest req;
  req.method = std::move(in.method);
  req.url = up.origin + gateway_upstream_path(up.prefix, in.target_text);
  req.headers = gateway_outgoing_headers(std::move(in.headers), up.api_key);
  req.has_body = in.has_body;
  req.body = std::move(in.body);
  bool head = req.method == "HEAD";
  auto start = in.start;
  GatewayClient& client = state->client();
  return client.start(std::move(req), [state = std::move(state), done = std::move(done), head,
                                       start](UpstreamReply reply) {
    ForwardOutcome out;
    if (!reply.head_received) {
      gateway_stderr_line("[gateway] upstream error: " + reply.error);
      out.error_text = std::move(reply.error);
      out.reply = std::move(reply);
      done(std::move(out));
      return;
    }
    out.answered = true;
    auto elapsed = reply.head_time - start;
    if (elapsed.count() < 0) elapsed = {};
    uint64_t duration_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    std::string dir = state->app_data_dir();
    if (!dir.empty()) {
      uint64_t forwarded = head ? 0 : reply.request_body_size;
      append_gateway_request_log(dir, "local-gateway", "proxy", forwarded, reply.status,
                                 reply.body.size(), duration_ms, reply.status < 400, std::nullopt);
    }
    out.reply = std::move(reply);
    done(std::move(out));
  });
}

}  // namespace tarnwick
