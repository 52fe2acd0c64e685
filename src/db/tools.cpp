/*
 * Resolves and switches the provider of a tool across three tables: cli_tools holds the active
 * provider id, providers the base URL and key, and tool_provider_configs the model chosen for a
 * pair of tool and provider. set_tool_active_provider writes the first and the last.
 * load_tool_api_config follows the same path when reading, from the tool to its provider to the
 * pair's mapping. Both do all their steps under one hold of the lock, so no other holder can
 * change a row between two steps. The mapping is a JSON object whose "default" member is the
 * model.
 */
#include "db/tools.h"

#include <SQLiteCpp/Statement.h>

#include "common/debug_log.h"
#include "db/bind.h"
#include "db/database.h"
#include "db/row_readers.h"
#include "provider_catalogue/provider_catalogue.h"

namespace tarnwick {
namespace {

// The database layer's text for a single-row read that found nothing.
constexpr const char* kNoRowsText = "Query returned no rows";

// The "default" member of a stored mapping, when it names a model.
std::optional<std::string> mapped_model(SQLite::Statement& q) {
  // The caller has bound the statement; this is its first step. A missing row, a failed read, a
  // NULL, damaged JSON and an empty name all answer none, so that model_for_switch moves on to its
  // next source.
  if (!q.executeStep()) return std::nullopt;
  auto text = column_opt_text(q, 0);
  if (!text || !text->has_value()) return std::nullopt;
  // The last argument turns off exceptions: damaged text gives a discarded value, which
  // is_object() then refuses.
  const json j = json::parse(**text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("default");
  if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// A switch keeps the model the user already chose: the pair's own row first,
// then the provider's model as the quick configuration stored it for any tool.
// The provider catalogue only fills in when nothing was ever chosen.
std::string model_for_switch(SQLite::Database& c, const std::string& tool_id,
                             const std::string& provider_id) {
  SQLite::Statement own(c,
                        "SELECT model_mapping FROM tool_provider_configs WHERE tool_id = ?1 AND "
                        "provider_id = ?2");
  bind_text(own, 1, tool_id);
  bind_text(own, 2, provider_id);
  // A row with {"default": "m1"} ends the search with m1; a row with "{}" is treated like no row
  // at all.
  if (auto m = mapped_model(own)) return *m;
  SQLite::Statement any(
      c, "SELECT model_mapping FROM tool_provider_configs WHERE provider_id = ?1 LIMIT 1");
  bind_text(any, 1, provider_id);
  if (auto m = mapped_model(any)) return *m;
  return switch_model_for(provider_id);
}

// A text in double quotes with its quotes and backslashes escaped, as the trace
// lines show values that may be absent.
std::string trace_quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    // The text a"b comes out as "a\"b". Line breaks and other control characters pass through
    // unchanged.
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

}  // namespace

Result<std::vector<CliTool>> get_cli_tools(Database& db) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::vector<CliTool>> {
    SQLite::Statement q(c,
                        "SELECT id, name, config_type, config_path, active_provider_id, enabled, "
                        "description FROM cli_tools ORDER BY id");
    std::vector<CliTool> out;
    while (q.executeStep()) {
      auto t = cli_tool_from_row(q);
      if (!t) return Err(t.error());
      out.push_back(std::move(*t));
    }
    return out;
  });
}

Result<std::optional<std::string>> get_active_provider_for_tool(Database& db,
                                                                const std::string& tool_id) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::optional<std::string>> {
    SQLite::Statement q(c, "SELECT active_provider_id FROM cli_tools WHERE id = ?1");
    bind_text(q, 1, tool_id);
    if (!q.executeStep()) return std::optional<std::string>{};
    return column_opt_text(q, 0);
  });
}

Result<SwitchedProvider> set_tool_active_provider(Database& db, const std::string& tool_id,
                                                  const std::string& provider_id) {
  return db.with_lock([&](SQLite::Database& c) -> Result<SwitchedProvider> {
    SQLite::Statement update(c, "UPDATE cli_tools SET active_provider_id = ?1 WHERE id = ?2");
    bind_text(update, 1, provider_id);
    bind_text(update, 2, tool_id);
    update.exec();

    // Starts as the no-row error, so that the one test below covers a missing row, an unreadable
    // row and an exception alike.
    Result<Provider> provider = Err(kNoRowsText);
    try {
      SQLite::Statement q(c,
                          "SELECT id, name, base_url, api_key, api_key_signup_url, icon, "
                          "category, enabled, sort_order, created_at, updated_at, input_price, "
                          "output_price FROM providers WHERE id = ?1");
      bind_text(q, 1, provider_id);
      if (q.executeStep()) provider = provider_from_row(q);
    } catch (const SQLite::Exception& e) {
      provider = Err(e.what());
    }
    if (!provider) return Err("Provider " + provider_id + " not found: " + provider.error());

    // The UPDATE above passes even when it matches no row, so this read is what reports an unknown
    // tool, before a configuration row is written for it.
    SQLite::Statement name_q(c, "SELECT name FROM cli_tools WHERE id = ?1");
    bind_text(name_q, 1, tool_id);
    if (!name_q.executeStep()) return Err(kNoRowsText);
    auto tool_name = column_text(name_q, 0);
    if (!tool_name) return Err(tool_name.error());

    // Must be worked out before the REPLACE below, which drops the pair's old row:
    // model_for_switch reads that row first. A pair that had m1 is therefore written back with m1.
    const std::string mapping =
        dump_json(json{{"default", model_for_switch(c, tool_id, provider_id)}});
    // Rows of the tool's other providers keep their active value. The reads in this code go by
    // active_provider_id in cli_tools, not by this column.
    SQLite::Statement config(c,
                             "INSERT OR REPLACE INTO tool_provider_configs (tool_id, "
                             "provider_id, model_mapping, active) VALUES (?1, ?2, ?3, 1)");
    bind_text(config, 1, tool_id);
    bind_text(config, 2, provider_id);
    bind_text(config, 3, mapping);
    config.exec();

    return SwitchedProvider{provider->name, provider->base_url, provider->api_key.value_or("")};
  });
}

ojson to_json(const ToolApiConfig& c) {
  return ojson{{"api_key", c.api_key}, {"base_url", c.base_url}, {"model", c.model}};
}

Result<ToolApiConfig> load_tool_api_config(Database& db, const std::string& tool_id) {
  append_debug_log("[get_tool_api_config] tool_id=" + tool_id);
  return db.with_lock([&](SQLite::Database& c) -> Result<ToolApiConfig> {
    // Stays empty for an unknown tool as well as for a NULL provider, so both end in the same
    // message below.
    std::optional<std::string> provider_id;
    {
      SQLite::Statement q(c, "SELECT active_provider_id FROM cli_tools WHERE id = ?1");
      bind_text(q, 1, tool_id);
      if (q.executeStep()) {
        auto v = column_opt_text(q, 0);
        if (!v) return Err(v.error());
        provider_id = std::move(*v);
      }
    }
    append_debug_log("[get_tool_api_config] provider_id=" +
                     (provider_id ? trace_quoted(*provider_id) : std::string("none")));
    if (!provider_id) return Err("工具 '" + tool_id + "' 未配置活跃 Provider");
    const std::string& pid = *provider_id;
    append_debug_log("[get_tool_api_config] pid=" + pid);

    std::string api_key;
    std::string base_url;
    {
      // Starts as a failure and is cleared only once both columns were read, so api_key and
      // base_url are both filled whenever it succeeds.
      Status read = Err(kNoRowsText);
      try {
        // A NULL key becomes an empty text and so reaches the message about the missing key
        // further down. base_url has no such replacement: a NULL there is a conversion failure and
        // is reported with the provider message.
        SQLite::Statement q(c,
                            "SELECT COALESCE(api_key, ''), base_url FROM providers WHERE id = ?1");
        bind_text(q, 1, pid);
        if (q.executeStep()) {
          auto k = column_text(q, 0);
          auto u = column_text(q, 1);
          if (!k) {
            read = Err(k.error());
          } else if (!u) {
            read = Err(u.error());
          } else {
            api_key = std::move(*k);
            base_url = std::move(*u);
            read = {};
          }
        }
      } catch (const SQLite::Exception& e) {
        read = Err(e.what());
      }
      // The read error is only the cause at the end of the text, so a failing statement is
      // reported under the same message as a provider that has no row.
      if (!read) return Err("Provider '" + pid + "' 不存在: " + read.error());
    }
    append_debug_log("[get_tool_api_config] api_key len=" + std::to_string(api_key.size()) +
                     ", base_url=" + base_url);
    if (api_key.empty()) return Err("Provider '" + pid + "' 未配置 API Key");

    append_debug_log("[get_tool_api_config] querying tool_id=" + tool_id + ", provider_id=" + pid);
    // Two optionals keep three outcomes apart: an error, a text, and neither of them when the pair
    // has no row. The trace line below shows which one it was.
    std::optional<std::string> mapping;
    std::optional<std::string> mapping_error;
    try {
      SQLite::Statement q(c,
                          "SELECT COALESCE(model_mapping, '{}') FROM tool_provider_configs WHERE "
                          "tool_id = ?1 AND provider_id = ?2 LIMIT 1");
      bind_text(q, 1, tool_id);
      bind_text(q, 2, pid);
      if (q.executeStep()) {
        auto m = column_text(q, 0);
        if (m) {
          mapping = std::move(*m);
        } else {
          mapping_error = m.error();
        }
      }
    } catch (const SQLite::Exception& e) {
      mapping_error = e.what();
    }
    append_debug_log("[get_tool_api_config] mm_result=" + (mapping_error
                                                               ? "error: " + *mapping_error
                                                           : mapping ? trace_quoted(*mapping)
                                                                     : std::string("no row")));
    // A failed read ends the call, while a missing row goes on as "{}" and ends as a success with
    // an empty model.
    if (mapping_error) return Err(*mapping_error);
    const std::string mapping_text = mapping.value_or("{}");
    append_debug_log("[get_tool_api_config] mm_json=" + mapping_text);

    std::string model;
    try {
      // Unlike the parse in mapped_model this one throws, so that the trace can carry the parser's
      // message. {"default": "m1"} gives m1; {"default": 5}, [] and damaged text leave the model
      // empty, and the call still succeeds.
      json j = json::parse(mapping_text);
      if (j.is_object()) {
        auto it = j.find("default");
        if (it != j.end() && it->is_string()) model = it->get<std::string>();
      }
      append_debug_log("[get_tool_api_config] parsed model='" + model + "'");
    } catch (const json::exception& e) {
      // Caught here so that a damaged mapping can never poison the store.
      append_debug_log(std::string("[get_tool_api_config] parse error: ") + e.what());
    }
    append_debug_log("[get_tool_api_config] returning model='" + model + "'");

    return ToolApiConfig{std::move(api_key), std::move(base_url), std::move(model)};
  });
}

}  // namespace tarnwick
