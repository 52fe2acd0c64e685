/*
 * Stores the provider rows and the model mapping that each tool keeps for a provider. Each
 * function prepares its statements inside Database::with_lock; most let SQLite's exceptions leave
 * the callback, and with_lock turns them into the returned error. set_provider_model and
 * get_provider_default_model belong together: one writes the JSON text in model_mapping, the other
 * reads its "default" member back. delete_provider is the one function here that opens a
 * transaction.
 */
#include "db/providers.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "common/debug_log.h"
#include "common/json.h"
#include "db/bind.h"
#include "db/database.h"
#include "db/row_readers.h"

namespace tarnwick {
namespace {

// Holds the whole SELECT up to the table name, so callers append just a clause with a leading
// space. Both readers share it because both pass their rows to provider_from_row.
constexpr const char* kProviderColumns =
    "SELECT id, name, base_url, api_key, api_key_signup_url, icon, category, enabled, sort_order, "
    "created_at, updated_at, input_price, output_price FROM providers";

// A statement's outcome in a trace line: the rows it changed, or SQLite's text.
struct Outcome {
  bool ok = false;
  int changed = 0;
  std::string error;
  // Three changed rows read "Ok(3)"; a refused insert reads, for example, "Err(FOREIGN KEY
  // constraint failed)".
  std::string render() const {
    return ok ? "Ok(" + std::to_string(changed) + ")" : "Err(" + error + ")";
  }
};

// Catching here lets the caller trace the outcome before it returns. Only the execution is
// covered: an exception from preparing or binding goes straight to with_lock and leaves no result
// line.
Outcome run_counted(SQLite::Statement& q) {
  try {
    return Outcome{true, q.exec(), {}};
  } catch (const SQLite::Exception& e) {
    return Outcome{false, 0, e.what()};
  }
}

}  // namespace

Result<std::vector<Provider>> get_providers(Database& db) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::vector<Provider>> {
    SQLite::Statement q(c, std::string(kProviderColumns) + " ORDER BY sort_order");
    std::vector<Provider> out;
    while (q.executeStep()) {
      auto p = provider_from_row(q);
      if (!p) return Err(p.error());
      out.push_back(std::move(*p));
    }
    return out;
  });
}

Result<std::optional<Provider>> get_provider(Database& db, const std::string& id) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::optional<Provider>> {
    SQLite::Statement q(c, std::string(kProviderColumns) + " WHERE id = ?1");
    bind_text(q, 1, id);
    if (!q.executeStep()) return std::optional<Provider>{};
    auto p = provider_from_row(q);
    if (!p) return Err(p.error());
    return std::optional<Provider>(std::move(*p));
  });
}

Status add_provider(Database& db, const std::string& id, const std::string& name,
                    const std::string& base_url, const std::string& icon,
                    const std::string& category) {
  return db.with_lock([&](SQLite::Database& c) {
    // OR REPLACE removes the old row and inserts a new one, so columns not named here fall back to
    // their defaults. To change one field of an existing provider use the setters below, which
    // update in place.
    SQLite::Statement q(c,
                        "INSERT OR REPLACE INTO providers (id, name, base_url, icon, category) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
    bind_text(q, 1, id);
    bind_text(q, 2, name);
    bind_text(q, 3, base_url);
    bind_text(q, 4, icon);
    bind_text(q, 5, category);
    q.exec();
  });
}

Status delete_provider(Database& db, const std::string& id) {
  return db.with_lock([&](SQLite::Database& c) {
    // One transaction: when the provider row cannot go (a tool still uses it),
    // its models must not be gone either.
    SQLite::Transaction t(c);
    // The tools' active provider is not cleared here; that remaining reference is what makes the
    // second delete fail while the provider is in use.
    SQLite::Statement configs(c, "DELETE FROM tool_provider_configs WHERE provider_id = ?1");
    bind_text(configs, 1, id);
    configs.exec();
    SQLite::Statement row(c, "DELETE FROM providers WHERE id = ?1");
    bind_text(row, 1, id);
    row.exec();
    // An exception from either delete skips this call, and the transaction's destructor then rolls
    // back, which restores the model rows.
    t.commit();
  });
}

Status set_provider_api_key(Database& db, const std::string& provider_id,
                            const std::string& api_key) {
  return db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(
        c, "UPDATE providers SET api_key = ?1, updated_at = datetime('now') WHERE id = ?2");
    bind_text(q, 1, api_key);
    bind_text(q, 2, provider_id);
    q.exec();
  });
}

Status set_provider_base_url(Database& db, const std::string& provider_id,
                             const std::string& base_url) {
  return db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(
        c, "UPDATE providers SET base_url = ?1, updated_at = datetime('now') WHERE id = ?2");
    bind_text(q, 1, base_url);
    bind_text(q, 2, provider_id);
    q.exec();
  });
}

Status set_provider_pricing(Database& db, const std::string& provider_id,
                            std::optional<double> input_price, std::optional<double> output_price) {
  return db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "UPDATE providers SET input_price = ?1, output_price = ?2, updated_at = "
                        "datetime('now') WHERE id = ?3");
    // Binding an index without a value binds NULL, so an absent price clears the stored one and
    // does not keep it. To change one price, pass the current value of the other.
    if (input_price) {
      q.bind(1, *input_price);
    } else {
      q.bind(1);
    }
    if (output_price) {
      q.bind(2, *output_price);
    } else {
      q.bind(2);
    }
    bind_text(q, 3, provider_id);
    q.exec();
  });
}

Status set_provider_model(Database& db, const std::string& provider_id,
                          const std::string& model_name) {
  append_debug_log("[set_provider_model] provider_id=" + provider_id +
                   ", model_name=" + model_name);
  return db.with_lock([&](SQLite::Database& c) -> Status {
    // Building the text through JSON keeps it valid when the model name contains quotes. It
    // replaces the stored mapping as a whole, so other members do not survive.
    const std::string mapping = dump_json(json{{"default", model_name}});
    append_debug_log("[set_provider_model] model_mapping=" + mapping);

    SQLite::Statement update(c,
                             "UPDATE tool_provider_configs SET model_mapping = ?2 WHERE "
                             "provider_id = ?1");
    bind_text(update, 1, provider_id);
    bind_text(update, 2, mapping);
    const Outcome updated = run_counted(update);
    append_debug_log("[set_provider_model] result=" + updated.render());
    if (!updated.ok) return Err(updated.error);
    // SQLite counts matched rows even when the value stays the same, so setting the same model
    // twice still ends here. If two tools have the provider, both are updated and a third tool
    // gets no new row.
    if (updated.changed != 0) return {};

    // The SELECT yields one row per tool. OR IGNORE does not cover foreign key failures, so an
    // unknown provider still ends in an error.
    SQLite::Statement insert(c,
                             "INSERT OR IGNORE INTO tool_provider_configs (tool_id, provider_id, "
                             "model_mapping, active) SELECT id, ?1, ?2, 0 FROM cli_tools");
    bind_text(insert, 1, provider_id);
    bind_text(insert, 2, mapping);
    const Outcome inserted = run_counted(insert);
    append_debug_log("[set_provider_model] insert_result=" + inserted.render());
    // A model that was stored nowhere is not a success.
    if (!inserted.ok) return Err(inserted.error);
    return {};
  });
}

std::optional<std::string> get_provider_default_model(Database& db,
                                                      const std::string& provider_id) {
  auto r = db.with_lock([&](SQLite::Database& c) -> std::optional<std::string> {
    SQLite::Statement q(
        c, "SELECT model_mapping FROM tool_provider_configs WHERE provider_id = ?1 LIMIT 1");
    bind_text(q, 1, provider_id);
    if (!q.executeStep()) return std::nullopt;
    auto text = column_opt_text(q, 0);
    // The outer check is for a column that could not be read, the inner one for NULL.
    if (!text || !text->has_value()) return std::nullopt;
    // With exceptions switched off, broken text gives a discarded value, which is not an object,
    // so the next check handles it together with arrays and plain values.
    json j = json::parse(**text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("default");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace tarnwick
