#include "catalogue_cells/catalogue_cells.h"

#include <cstdio>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "provider_catalogue/provider_catalogue.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {
namespace {

// A string literal as Prettier writes it: single quotes unless the text holds
// more of them than double quotes.
std::string literal(std::string_view s) {
  size_t singles = 0, doubles = 0;
  for (char c : s) {
    singles += c == '\'';
    doubles += c == '"';
  }
  const char quote = singles > doubles ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : s) {
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

using Cells = std::vector<std::pair<const char*, std::string>>;

std::string flag(bool b) { return b ? "true" : "false"; }

// One array of records, each record expanded over its own lines: Prettier
// keeps an object that starts on a new line as it is.
std::string array(const char* name, const char* doc, const std::vector<Cells>& records) {
  std::string out = std::string("\n/** ") + doc + " */\nexport const " + name + " = [\n";
  for (const Cells& r : records) {
    out += "  {\n";
    for (const auto& [key, value] : r) out += std::string("    ") + key + ": " + value + ",\n";
    out += "  },\n";
  }
  out += "] as const;\n";
  return out;
}

const char* install_way(InstallWay w) {
  switch (w) {
    case InstallWay::Npm:
      return "npm";
    case InstallWay::BuiltIn:
      return "built_in";
    case InstallWay::VendorPage:
      return "vendor_page";
  }
  return "npm";
}

std::vector<Cells> tool_cells() {
  // The ledger follows the usage summaries, which walk the catalogue's order.
  std::map<std::string, int> ledger;
  for (const ToolRow& r : tool_rows()) ledger.emplace(r.id, static_cast<int>(ledger.size()) + 1);
  std::vector<Cells> out;
  for (const std::string& id : seeded_tool_ids()) {
    const ToolRow& r = *find_tool(id);
    out.push_back({
        {"id", literal(r.id)},
        {"name", literal(r.name)},
        {"command", literal(r.commands.empty() ? "" : r.commands.front())},
        {"npmPackage", literal(r.npm_package.value_or(""))},
        {"installWay", literal(install_way(r.install))},
        {"downloadPage", literal(r.download_page)},
        {"ledgerPosition", std::to_string(ledger.at(r.id))},
        {"terminalName", literal(r.terminal_name)},
        {"memory", flag(!r.memory_files.empty())},
    });
  }
  return out;
}

std::vector<Cells> provider_cells() {
  std::vector<Cells> out;
  for (const ProviderRow& r : provider_rows()) {
    if (!r.brand_badge && r.color.empty() && !r.key_link && r.key_page.empty() &&
        r.key_form.empty())
      continue;
    out.push_back({
        {"id", literal(r.id)},
        {"brandBadge", flag(r.brand_badge)},
        {"color", literal(r.color)},
        {"keyLink", flag(r.key_link)},
        {"keyPage", literal(r.key_page)},
        {"keyForm", literal(r.key_form)},
    });
  }
  return out;
}

}  // namespace

std::string catalogue_cells_module() {
  std::string out = std::string(
                        "// Generated from src/tool_catalogue and src/provider_catalogue by "
                        "tarnwick-catalogue-cells; do not edit. Regenerate: ") +
                    kCatalogueCellsCommand + "\n";
  out += array("TOOL_CELLS",
               "The managed tools in the store's seeding order, with the cells the core keeps "
               "of them.",
               tool_cells());
  out += array("PROVIDER_CELLS",
               "The providers the page shows more of than their stored row, in the catalogue's "
               "order.",
               provider_cells());
  return out;
}

}  // namespace tarnwick
