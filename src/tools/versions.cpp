/*
 * Finds out which version of a tool is installed and which one npm publishes, then compares the
 * two. The installed side runs the tool with --version and searches its output; the published side
 * settles on a registry base, sends one GET and reads the JSON reply. Both report failure as a
 * Result error text, and check_tool_upgrade turns those errors into empty strings. The compiled
 * patterns are the only state kept between calls.
 */
#include "tools/versions.h"

// Must come before the include: pcre2.h uses it to map the plain pcre2_ names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <memory>

#include "common/http.h"
#include "common/utf8.h"
#include "tool_catalogue/tool_catalogue.h"
#include "tools/tool_process.h"

namespace tarnwick {

namespace {

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// Compiled once; a compiled pattern is read-only and safe to share between
// threads, each match gets its own match data.
const pcre2_code* compile(const char* pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  // A pattern that fails to compile yields null and the error details are dropped; first_group
  // treats null as no match. PCRE2_UCP makes \d follow Unicode properties instead of ASCII alone.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
  return code;
}

std::optional<std::string> first_group(const pcre2_code* code, std::string_view text) {
  if (!code) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchFree> md(
      pcre2_match_data_create_from_pattern(code, nullptr));
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                             md.get(), nullptr);
  // A match returns one more than the highest group that was set, so 2 means group 1 is present.
  // Negative values mean no match or an error.
  if (rc < 2) return std::nullopt;
  // Offsets come in start and end pairs, with the whole match at 0 and 1 and group 1 at 2 and 3.
  // For "v1.2.3" the group starts at 1, which drops the "v".
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  return std::string(text.substr(ov[2], ov[3] - ov[2]));
}

bool parse_u64(std::string_view piece, uint64_t& out) {
  if (piece.empty()) return false;
  auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out);
  // The whole piece must be used up: "12" passes, while "12a", an empty piece and a number beyond
  // 64 bits are refused.
  return ec == std::errc() && ptr == piece.data() + piece.size();
}

}  // namespace

std::optional<std::string> extract_version(std::string_view raw) {
  // The const_cast only gives back the ownership that compile hides behind its const return, so
  // the static pointer can free the pattern.
  static const std::unique_ptr<pcre2_code, CodeFree> semver(
      const_cast<pcre2_code*>(compile(R"([vV]?(\d+\.\d+\.\d+))")));
  static const std::unique_ptr<pcre2_code, CodeFree> dated(
      const_cast<pcre2_code*>(compile(R"((\d{4}[.\-]\d{1,2}[.\-]\d{1,2}))")));
  // PCRE2 in UTF mode refuses ill-formed input outright.
  const std::string text = utf8_lossy(raw);
  // The three-part form wins wherever it stands: "2024-01-15 build 1.2.3" gives "1.2.3". The dated
  // form is tried only when there is none.
  if (auto v = first_group(semver.get(), text)) return v;
  return first_group(dated.get(), text);
}

std::vector<uint64_t> parse_version_numbers(std::string_view text) {
  std::vector<uint64_t> out;
  size_t start = 0;
  // Runs one step past the end so that the last piece is closed as well. "2024-01-15" gives 2024,
  // 1, 15.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '+') {
      uint64_t n = 0;
      if (parse_u64(text.substr(start, i - start), n)) out.push_back(n);
      start = i + 1;
    }
  }
  return out;
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto na = parse_version_numbers(a);
  const auto nb = parse_version_numbers(b);
  // Walking to the longer length makes "1.2" equal to "1.2.0". Comparing numbers and not text puts
  // 1.10.0 above 1.9.0, since 10 is greater than 9 at the second position.
  const size_t n = std::max(na.size(), nb.size());
  for (size_t i = 0; i < n; ++i) {
    const uint64_t x = i < na.size() ? na[i] : 0;
    const uint64_t y = i < nb.size() ? nb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Result<std::string> version_from_output(const std::string& command, const ProcessResult& run) {
  const std::string out = trim_unicode(utf8_lossy(run.out));
  const std::string err = trim_unicode(utf8_lossy(run.err));
  if (!run.success()) {
    // A failed run still counts if its stderr names a version. Stdout is not consulted on this
    // path.
    if (!err.empty())
      if (auto v = extract_version(err)) return *v;
    return Err(command + " --version 退出码: " + exit_status_text(run));
  }
  // Stdout goes first, so of two versions in the same form its one is leftmost and wins. The space
  // keeps the end of one stream from running into the start of the other.
  const std::string joined = out + " " + err;
  if (auto v = extract_version(joined)) return *v;
  return Err("无法解析版本号: " + joined);
}

Result<std::string> get_tool_local_version(const std::string& tool_id, const Env& env) {
  const std::string command = command_name_for_tool(tool_id);
  if (command.empty()) return Err("unknown tool");
  ToolRun run = run_tool_process({command, "--version"}, env);
  if (!run.finished()) return Err("无法执行 " + command + " --version: " + run.start_error);
  return version_from_output(command, run.result);
}

Result<std::string> npm_registry_base(const Env& env) {
  std::string base;
  // The lower-case name wins when both are set. A value of only whitespace is passed over, and npm
  // is started only if neither name gives a base.
  for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
    if (auto v = env.get(name); v && !trim_unicode(*v).empty()) {
      base = trim_unicode(*v);
      break;
    }
  }
  if (base.empty()) {
    ToolRun run = run_tool_process({"npm", "config", "get", "registry"}, env);
    if (!run.finished()) return Err("npm: " + run.start_error);
    if (!run.result.success())
      return Err("npm config get registry " + exit_status_text(run.result));
    base = trim_unicode(utf8_lossy(run.result.out));
    // npm prints "undefined" for a setting without a value, which must not become part of a URL.
    if (base.empty() || base == "undefined") return Err("npm config get registry: empty");
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Result<std::string> fetch_npm_latest_version(const std::string& tool_id,
                                             const std::optional<std::string>& registry_base,
                                             std::chrono::milliseconds timeout, const Env& env) {
  // Resolved before the registry, so an unknown tool never starts npm or touches the network.
  auto pkg = npm_package_for_tool(tool_id, env);
  if (!pkg) return Err("unknown tool");
  std::string base;
  if (registry_base) {
    base = *registry_base;
    while (!base.empty() && base.back() == '/') base.pop_back();
  } else {
    auto found = npm_registry_base(env);
    if (!found) return Err("请求 npm registry 失败: " + found.error());
    base = *found;
  }
  HttpRequest req;
  req.method = "GET";
  // The base has lost its trailing slashes by now, so the join adds exactly one. A scoped name
  // keeps its own slash: the path for codex ends in /@openai/codex/latest.
  req.url = base + "/" + *pkg + "/latest";
  req.timeout = timeout;
  // An error reply is answered by its status alone.
  req.max_error_body_bytes = kErrorBodyTextBytes;
  HttpResult res = http_send(req, ReplyCap::at_most(kNpmLatestMaxBytes));
  if (!res.response) {
    // A registry address that cannot be used shows as the client's "builder
    // error" here, as it would when sending.
    const std::string text = res.error ? res.error->text : std::string("error sending request");
    return Err("请求 npm registry 失败: " + text);
  }
  const int status = res.response->status;
  // Checked before res.error, so a 404 whose body also failed to arrive is reported by its status.
  if (status < 200 || status > 299) return Err("npm registry 返回 " + http_status_text(status));
  if (res.error) return Err("解析响应失败: " + res.error->text);
  // With exceptions turned off, malformed JSON comes back as a discarded value and has to be
  // tested for.
  json doc = json::parse(res.response->body, nullptr, false);
  if (doc.is_discarded()) return Err("解析响应失败: " + http_decode_error().text);
  if (doc.is_object()) {
    auto it = doc.find("version");
    if (it != doc.end() && it->is_string()) return it->get<std::string>();
  }
  return Err("响应中无 version 字段");
}

ojson check_tool_upgrade(const std::string& tool_id,
                         const std::optional<std::string>& registry_base,
                         std::chrono::milliseconds timeout, const Env& env) {
  auto local = get_tool_local_version(tool_id, env);
  // Asked even when the local version failed, so a tool that is not installed still shows its
  // latest version. The timeout covers this request only, not the child processes.
  auto latest = fetch_npm_latest_version(tool_id, registry_base, timeout, env);
  const std::string installed = local ? *local : std::string();
  const std::string newest = latest ? *latest : std::string();
  // Both versions must be known. Comparing an empty string would read as all zeros and make nearly
  // every release look due.
  const bool due = local && latest && compare_versions(installed, newest) < 0;
  return ojson::array({installed, newest, due});
}

}  // namespace tarnwick
