#pragma once
// Configuration templates: named mappings from tool id to provider id. Applying
// one, and the commands that save and update them, belong to the configuration
// code; these are their store operations.
#include <map>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "db/records.h"

namespace tarnwick {

class Database;

// Most recently changed first. A stored map that is not a JSON object of texts
// ("[]", "", a number as a value) reads as an empty map, never as an error.
Result<std::vector<ConfigTemplate>> list_config_templates(Database& db);

// Stores a new template with the id "tpl_" + time_id_suffix(clock) and the map
// as compact JSON, then, with the lock released, reads it back from the list.
// "创建模板失败" when the new row is no longer there; an id that already exists
// fails on its uniqueness and stores nothing.
Result<ConfigTemplate> insert_config_template(
    Database& db, const std::string& name, const std::string& description,
    const std::map<std::string, std::string>& tool_provider_map,
    const Clock& clock = system_clock());

// Replaces name, description and map and refreshes updated_at; created_at never
// changes. An unknown id changes nothing and succeeds.
Status update_config_template_record(Database& db, const std::string& id, const std::string& name,
                                     const std::string& description,
                                     const std::map<std::string, std::string>& tool_provider_map);

// An unknown id succeeds.
Status delete_config_template(Database& db, const std::string& id);

}  // namespace tarnwick
