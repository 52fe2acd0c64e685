/*
 * Tests header names and words the refusals the gateway gives for oversized or unaffordable
 * answers. The message builders pass their byte bound through size_text, and nothing here keeps
 * state between calls.
 */
#include "gateway/upstream_internal.h"

#include <curl/curl.h>

namespace tarnwick::upstream {

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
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
  // Only names are compared, so a header with an empty value still counts as present.
  for (const auto& [k, v] : h)
    if (iequals(k, name)) return true;
  return false;
}

bool is_body_framing(std::string_view name) {
  return iequals(name, "content-length") || iequals(name, "transfer-encoding");
}

std::string size_text(uint64_t bytes) {
  constexpr uint64_t mib = uint64_t{1} << 20;
  // Only exact multiples become MiB, so a bound is never rounded: 67108864 gives "64 MiB", 1500000
  // gives "1500000 bytes".
  return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes) + " bytes";
}

std::string reply_too_large_text(uint64_t max_reply_bytes) {
  // The lookup of curl's text needs no handle or transfer, so an answer that curl did not carry
  // can use it too.
  return std::string(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED)) +
         ": the upstream's answer is larger than " + size_text(max_reply_bytes);
}

std::string answers_held_text(uint64_t budget) {
  return "Service unavailable: the answers the gateway holds would take more than " +
         size_text(budget) + "; try again later";
}

}  // namespace tarnwick::upstream

namespace tarnwick {

std::string requests_held_text(uint64_t budget) {
  return "Service unavailable: the requests and answers the gateway holds would take more than " +
         upstream::size_text(budget) + "; try again later";
}

}  // namespace tarnwick
