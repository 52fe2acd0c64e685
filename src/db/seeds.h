#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace tarnwick {

class Database;

// Writes the built-in tools, provider presets and MCP server presets with INSERT
// OR IGNORE: rows the user edited stay as they are, deleted presets come back.
// Each catalogue is written in one transaction. The first failing insert stops
// the seeding with SQLite's text; that catalogue is rolled back whole, the ones
// before it stay.
//
// `before_row` (tests only) runs before each row with the catalogue's name
// ("tools", "providers", "mcp_servers") and the row's index; a SQLite::Exception
// it throws fails the insert there.
using SeedRowHook = std::function<void(std::string_view catalogue, size_t row)>;
Status seed_catalogues(Database& db, const SeedRowHook& before_row = {});

}  // namespace tarnwick
