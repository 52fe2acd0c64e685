#pragma once
#include "common/result.h"

namespace tarnwick {

class Database;

// Writes the built-in tools, provider presets and MCP server presets with INSERT
// OR IGNORE: rows the user edited stay as they are, deleted presets come back.
// The first failing insert stops the seeding with SQLite's text.
Status seed_catalogues(Database& db);

}  // namespace tarnwick
