#pragma once
// Free key/value texts of the front end and the program. The store checks
// neither keys nor values.
#include <optional>
#include <string>

#include "common/result.h"

namespace tarnwick {

class Database;

// The stored value, or none when the key has no row. A stored value that is not
// text (a NULL written by other means) is a conversion failure, not "none".
Result<std::optional<std::string>> get_setting(Database& db, const std::string& key);

// Replaces the key's row as a whole; updated_at becomes the current time.
Status set_setting(Database& db, const std::string& key, const std::string& value);

}  // namespace tarnwick
