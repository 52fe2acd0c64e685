/*
 * Finds npm's npx-cli.js by trying candidate paths from the most explicit to the most derived, and
 * decodes a server's stored arguments.
 */
#include "mcp/npx.h"

#include "common/json.h"
#include "platform/path_search.h"

namespace tarnwick {

namespace fs = std::filesystem;

std::vector<fs::path> default_npx_locations() {
  return {"/usr/lib/node_modules/npm/bin/npx-cli.js",
          "/usr/local/lib/node_modules/npm/bin/npx-cli.js"};
}

namespace {

// The error_code overload keeps this from throwing: a path that cannot be examined counts as
// absent, and the search moves on.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

Result<std::string> find_npx_cli(const NpxSearch& search) {
  if (!search.setting.empty() && entry_exists(search.setting)) return search.setting;
  for (const auto& p : search.fixed)
    if (entry_exists(p)) return p.string();
  // node is usually a link into its install prefix (nvm, n, a tarball under
  // /opt), and npm sits beside it in that prefix.
  auto nodes = find_executables("node", *search.env);
  if (!nodes.empty()) {
    std::error_code ec;
    fs::path real = fs::canonical(nodes.front(), ec);
    if (!ec && real.has_parent_path()) {
      // From /opt/node/bin/node the first parent is /opt/node/bin and the second the prefix
      // /opt/node.
      fs::path cli =
          real.parent_path().parent_path() / "lib" / "node_modules" / "npm" / "bin" / "npx-cli.js";
      if (entry_exists(cli)) return cli.string();
    }
  }
  return Err(kNpxNotFoundText);
}

std::vector<std::string> parse_mcp_args(const std::optional<std::string>& args) {
  if (!args || args->empty()) return {};
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line checks.
  json value = json::parse(*args, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& e : value) {
    // Gives up the whole list: ["-y", 3] yields no arguments, not just "-y".
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace tarnwick
