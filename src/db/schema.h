#pragma once
// The numbered schema versions and the walk that applies them.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace tarnwick {

class Database;

struct Migration {
  int32_t version;
  std::vector<std::string> statements;
};

// Versions 1-8, 11, 13-16 in the order they are applied; 9, 10 and 12 never
// existed and must never be recorded.
const std::vector<Migration>& migrations();

// Applies one version unless schema_version records it. The statements and the
// version's row are one transaction, so a crash between the two ALTERs of
// versions 7 or 15 cannot leave a column without its version row.
Status apply_migration(Database& db, int32_t version, const std::vector<std::string>& statements);

}  // namespace tarnwick
