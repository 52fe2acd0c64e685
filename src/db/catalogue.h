#pragma once
// The built-in catalogues that every start writes with INSERT OR IGNORE, and the
// two provider rows that schema versions 11 and 14 insert. All of it is data, kept
// in catalogue_data.cpp, the tools' and providers' rows read off their catalogues.
#include <optional>
#include <span>
#include <string_view>

namespace tarnwick {

struct ToolSeed {
  std::string_view id;
  std::string_view name;
  std::string_view config_type;
  std::string_view description;
};

struct ProviderSeed {
  std::string_view id;
  std::string_view name;
  std::string_view base_url;
  std::string_view icon;
  std::string_view category;
  int sort_order;
  std::string_view signup_url;  // `ollama` has the empty text, never NULL
};

struct McpServerSeed {
  std::string_view id;
  std::string_view name;
  std::string_view command;
  std::string_view args;                // JSON text, stored unchanged
  std::optional<std::string_view> env;  // JSON text, or NULL
};

std::span<const ToolSeed> seeded_tools();
std::span<const ProviderSeed> seeded_providers();
std::span<const McpServerSeed> seeded_mcp_servers();

// The relay row of version 11 (identical to the seeded `ruvka-api`) and the
// second Volcengine row of version 14, which no seed writes.
const ProviderSeed& relay_provider_row();
const ProviderSeed& volcengine_provider_row();

}  // namespace tarnwick
