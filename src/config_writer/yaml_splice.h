#pragma once
// Sets the provider members of a YAML configuration by editing the user's text
// in place, so that their comments, blank lines, flow mappings and line ends
// survive a switch. Only the owned values change.
#include <optional>
#include <string>
#include <string_view>

#include "config_writer/yaml_doc.h"

namespace tarnwick {

// `text` is the file as read (a single mapping document, already accepted by
// parse_yaml_mapping). `expected` is the tree that the switch must produce:
// the parsed document with "providers"/"base_url", "api_key" and a missing
// "model" applied. Answers the edited text, or nullopt when no sound splice
// exists; the caller then renders `expected` whole. A splice is only answered
// when its text parses back to exactly `expected`.
std::optional<std::string> splice_provider_members(std::string_view text,
                                                   const std::string& base_url,
                                                   const std::string& api_key,
                                                   const YamlNode& expected);

// `text` with every "\n" written as "\r\n" when `crlf`.
std::string with_line_ends(std::string text, bool crlf);

}  // namespace tarnwick
