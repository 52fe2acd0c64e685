/*
 * Lists, inserts, updates and deletes the rows of config_templates, each statement under its own
 * hold of the store's lock. The map from tool to provider is one JSON text column, written by
 * map_text and turned back into a map by config_template_from_row. Insert makes the id and finds
 * the finished row again through the listing, so that its caller also gets the timestamps the
 * table filled in.
 */
#include "db/templates.h"

#include <SQLiteCpp/Statement.h>

#include "common/json.h"
#include "common/time_id.h"
#include "db/bind.h"
#include "db/database.h"
#include "db/row_readers.h"

namespace tarnwick {
namespace {

// Starts from an object so that an empty map is stored as "{}" and not as null.
std::string map_text(const std::map<std::string, std::string>& m) {
  json j = json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return dump_json(j);
}

}  // namespace

Result<std::vector<ConfigTemplate>> list_config_templates(Database& db) {
  return db.with_lock([](SQLite::Database& c) -> Result<std::vector<ConfigTemplate>> {
    SQLite::Statement q(c,
                        "SELECT id, name, description, tool_provider_map, created_at, updated_at "
                        "FROM config_templates ORDER BY updated_at DESC");
    std::vector<ConfigTemplate> out;
    while (q.executeStep()) {
      auto t = config_template_from_row(q);
      // One unreadable row fails the whole list, and with it the read-back of an insert.
      if (!t) return Err(t.error());
      out.push_back(std::move(*t));
    }
    return out;
  });
}

Result<ConfigTemplate> insert_config_template(
    Database& db, const std::string& name, const std::string& description,
    const std::map<std::string, std::string>& tool_provider_map, const Clock& clock) {
  auto id = db.with_lock([&](SQLite::Database& c) -> std::string {
    std::string new_id = "tpl_" + time_id_suffix(clock);
    SQLite::Statement q(c,
                        "INSERT INTO config_templates (id, name, description, tool_provider_map) "
                        "VALUES (?1,?2,?3,?4)");
    bind_text(q, 1, new_id);
    bind_text(q, 2, name);
    bind_text(q, 3, description);
    bind_text(q, 4, map_text(tool_provider_map));
    q.exec();
    return new_id;
  });
  if (!id) return Err(id.error());

  // The row is already stored here, so an error from this listing does not mean that the insert
  // was undone.
  auto all = list_config_templates(db);
  if (!all) return Err(all.error());
  for (auto& t : *all) {
    if (t.id == *id) return std::move(t);
  }
  return Err("创建模板失败");
}

Status update_config_template_record(Database& db, const std::string& id, const std::string& name,
                                     const std::string& description,
                                     const std::map<std::string, std::string>& tool_provider_map) {
  return db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(
        c,
        "UPDATE config_templates SET name=?1, description=?2, tool_provider_map=?3, "
        "updated_at=datetime('now') WHERE id=?4");
    bind_text(q, 1, name);
    bind_text(q, 2, description);
    bind_text(q, 3, map_text(tool_provider_map));
    bind_text(q, 4, id);
    // The count of changed rows is dropped, which is why an unknown id passes as a success.
    q.exec();
  });
}

Status delete_config_template(Database& db, const std::string& id) {
  return db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(c, "DELETE FROM config_templates WHERE id=?1");
    bind_text(q, 1, id);
    q.exec();
  });
}

}  // namespace tarnwick
