#pragma once
// Whether each tool was found installed, kept so the front end can skip the slow
// detection on later starts. The store only keeps what it is handed.
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tarnwick {

class Database;

// (tool id, installed)
using DetectionPair = std::pair<std::string, bool>;

// True when any row exists. Every failure, a poisoned store included, reads as
// false: the front end then simply detects again.
bool has_detected_before(Database& db);

// In SQLite's order; a stored installed value other than 1 reads as false.
Result<std::vector<DetectionPair>> load_detection_cache(Database& db);

// Replaces each listed tool's row in list order (a later pair for the same tool
// wins) and stamps it. Other tools' rows stay. Stops at the first failing
// statement; the rows written before it stay.
Status save_detection_cache(Database& db, const std::vector<DetectionPair>& results);

Status clear_detection_cache(Database& db);

}  // namespace tarnwick
