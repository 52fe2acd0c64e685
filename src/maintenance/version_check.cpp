#include "maintenance/version_check.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "common/ascii.h"
#include "common/http.h"
#include "common/utf8.h"

namespace tarnwick {

namespace {

// The charset parameter of a Content-Type value, lower-cased and unquoted.
std::optional<std::string> charset_of(std::string_view content_type) {
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view param = trim_ows(rest.substr(0, next));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && iequals(trim_ows(param.substr(0, eq)), "charset")) {
      std::string_view v = trim_ows(param.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return ascii_lower(trim_ows(v));
    }
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return std::nullopt;
}

// Browsers read several labels as a wider encoding than their name says (a page
// labelled gb2312 or iso-8859-1 is really GBK or windows-1252); so do we.
std::string converter_name(const std::string& label) {
  static const std::array<std::pair<std::string_view, std::string_view>, 16> kAliases = {{
      {"gb2312", "GBK"},
      {"gbk", "GBK"},
      {"x-gbk", "GBK"},
      {"chinese", "GBK"},
      {"csgb2312", "GBK"},
      {"gb_2312-80", "GBK"},
      {"iso-8859-1", "windows-1252"},
      {"iso8859-1", "windows-1252"},
      {"latin1", "windows-1252"},
      {"l1", "windows-1252"},
      {"ascii", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"big5", "Big5-HKSCS"},
      {"utf-16", "UTF-16LE"},
      {"unicode", "UTF-16LE"},
      {"ucs-2", "UTF-16LE"},
  }};
  for (const auto& [from, to] : kAliases)
    if (label == from) return std::string(to);
  return label;
}

bool is_utf8_label(const std::string& label) {
  return label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8" ||
         label == "x-unicode20utf8" || label == "unicode20utf8";
}

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

void write_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  static const UChar kReplacement[] = {0xFFFD};
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, err);
}

// Nothing when ICU has no converter of that name.
std::optional<std::string> decode_with(const std::string& name, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> conv(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !conv) return std::nullopt;
  // Malformed and unmapped input both become U+FFFD, never the converter's own
  // substitution character (some legacy tables use U+001A).
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv.get(), write_replacement, nullptr, nullptr, nullptr, &status);
  std::vector<UChar> wide(bytes.size() * 2 + 16);
  const char* src = bytes.data();
  const char* src_end = bytes.data() + bytes.size();
  // Progress is kept as an offset, not a pointer, across the buffer's growth.
  size_t used = 0;
  for (;;) {
    status = U_ZERO_ERROR;
    UChar* dst = wide.data() + used;
    UChar* dst_end = wide.data() + wide.size();
    ucnv_toUnicode(conv.get(), &dst, dst_end, &src, src_end, nullptr, true, &status);
    used = static_cast<size_t>(dst - wide.data());
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      wide.resize(wide.size() * 2);
      continue;
    }
    break;
  }
  if (U_FAILURE(status)) return std::nullopt;
  const int32_t len = static_cast<int32_t>(used);
  std::string out(static_cast<size_t>(len) * 3 + 4, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &out_len, wide.data(), len,
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(out_len));
  return out;
}

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

using Code = std::unique_ptr<pcre2_code, CodeFree>;

Code compile(const char* pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr));
  // Pages are scanned whole, four times; without the JIT (where it is not
  // available) pcre2_match interprets the same pattern.
  if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

// The span of group `group` of the first match, or nothing.
std::optional<std::string_view> first_match(const pcre2_code* code, std::string_view text,
                                            int group) {
  if (!code) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchFree> md(
      pcre2_match_data_create_from_pattern(code, nullptr));
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                             PCRE2_NO_UTF_CHECK, md.get(), nullptr);
  if (rc <= group) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  if (ov[2 * group] == PCRE2_UNSET) return std::nullopt;
  return text.substr(ov[2 * group], ov[2 * group + 1] - ov[2 * group]);
}

// Word characters for a boundary are the letters, marks and decimal digits of
// every script and "_". PCRE2's own \b under UCP counts other numerals but not
// marks, so the boundaries around the version are spelled out as look-arounds.
constexpr const char* kWordClass = "[\\p{L}\\p{M}\\p{Nd}_]";

struct Patterns {
  Code product;
  Code tagged;
  Code absolute;
  Code relative;
};

const Patterns& patterns() {
  static const Patterns p = [] {
    Patterns out;
    out.product = compile(R"(Tarnwick[%_\s-]+CN[%_\s-]+v?([0-9]+\.[0-9]+(?:\.[0-9]+)?))");
    const std::string tagged =
        std::string("(?<!") + kWordClass + ")v([0-9]+\\.[0-9]+\\.[0-9]+)(?!" + kWordClass + ")";
    out.tagged = compile(tagged.c_str());
    out.absolute = compile(R"(https?://[^ "'<> ]+\.(?:exe|msi|zip))");
    out.relative = compile(R"((wp-content/downloads/[^"'<>\s]+\.(?:exe|msi|zip)))");
    return out;
  }();
  return p;
}

}  // namespace

std::string decode_page_text(std::string_view body, std::optional<std::string_view> content_type) {
  // A byte-order mark decides over the label, as in a browser.
  if (body.starts_with("\xEF\xBB\xBF")) return utf8_lossy(body.substr(3));
  if (body.starts_with("\xFF\xFE")) {
    if (auto t = decode_with("UTF-16LE", body.substr(2))) return *t;
  }
  if (body.starts_with("\xFE\xFF")) {
    if (auto t = decode_with("UTF-16BE", body.substr(2))) return *t;
  }
  std::optional<std::string> label;
  if (content_type) label = charset_of(*content_type);
  if (!label || label->empty() || is_utf8_label(*label)) return utf8_lossy(body);
  if (auto t = decode_with(converter_name(*label), body)) return *t;
  return utf8_lossy(body);
}

LatestVersion pick_latest_version(std::string_view page, std::string_view base_url) {
  const Patterns& p = patterns();
  LatestVersion out;
  if (auto v = first_match(p.product.get(), page, 1))
    out.version = std::string(*v);
  else if (auto v2 = first_match(p.tagged.get(), page, 1))
    out.version = std::string(*v2);

  if (auto link = first_match(p.absolute.get(), page, 0)) {
    out.download_url = std::string(*link);
  } else if (auto rel = first_match(p.relative.get(), page, 1)) {
    out.download_url = std::string(base_url) + "/" + std::string(*rel);
  } else if (!out.version.empty()) {
    out.download_url = std::string(base_url) + "/wp-content/downloads/Tarnwick%20CN_" +
                       out.version + "_x64-setup.exe";
  }
  return out;
}

Result<LatestVersion> check_latest_version(const std::string& base_url) {
  HttpRequest req;
  req.url = base_url + "/tarnwick-cn/";
  // A server that accepts the connection and never answers must not keep the
  // check waiting for ever; a minute is far beyond any product page.
  req.timeout = std::chrono::seconds(60);
  req.max_redirects = 10;
  // Far beyond any product page; a server that streams without end is cut off.
  HttpResult r = http_send(req, ReplyCap::at_most(size_t{8} << 20));
  if (!r.ok()) return Err(r.error ? r.error->text : std::string("request failed"));
  const HttpResponse& resp = *r.response;
  auto ct = resp.header("Content-Type");
  std::optional<std::string_view> ct_view;
  if (ct) ct_view = *ct;
  const std::string text = decode_page_text(resp.body, ct_view);
  return pick_latest_version(text, base_url);
}

}  // namespace tarnwick
