/*
 * Turns the current row of a query into records, JSON objects or single values, and turns bad data
 * into an error result. The *_at helpers check a column's stored type, convert it and throw
 * ReadError on a mismatch; the public readers string them together inside read_row, which catches
 * the throw and returns its text. Columns are addressed by position, so a reader and its query
 * must change together. The first column that fails ends the read, which makes the order of the
 * helper calls part of the visible behaviour.
 */
#include "db/row_readers.h"

#include <SQLiteCpp/Column.h>
#include <sqlite3.h>

#include <limits>

#include "common/utf8.h"

namespace tarnwick {
namespace {

// Thrown by the column helpers inside this file only and turned into the
// reader's error text at each public entry point.
struct ReadError {
  std::string text;
};

// SQLITE_NULL has no case of its own and lands in the default branch.
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// A NULL in column 1 called name gives "Invalid column type Null at index: 1, name: name". Being
// noreturn, it lets a helper end in this call without a return value.
[[noreturn]] void wrong_type(const SQLite::Statement& q, int index, int type) {
  const char* name = q.getColumnName(index);
  throw ReadError{std::string("Invalid column type ") + type_name(type) +
                  " at index: " + std::to_string(index) + ", name: " + (name ? name : "")};
}

// For a value of the right type that does not fit the target: 3000000000 read as an int32_t at
// index 8 gives "Integer 3000000000 out of range at index 8".
[[noreturn]] void out_of_range(int index, int64_t value) {
  throw ReadError{"Integer " + std::to_string(value) + " out of range at index " +
                  std::to_string(index)};
}

std::string text_at(const SQLite::Statement& q, int index) {
  SQLite::Column c = q.getColumn(index);
  // The type is taken before the value is fetched, because SQLite leaves a column's type undefined
  // once a getter has converted it.
  int t = c.getType();
  if (t != SQLITE_TEXT) wrong_type(q, index, t);
  std::string s = c.getString();
  // Invalid bytes would otherwise surface later as an exception while the reply
  // is dumped, possibly under the store's lock.
  if (!is_valid_utf8(s)) {
    throw ReadError{"Conversion error from type Text at index: " + std::to_string(index) +
                    ", invalid utf-8 sequence"};
  }
  return s;
}

std::optional<std::string> opt_text_at(const SQLite::Statement& q, int index) {
  // NULL has to be tested first, since text_at treats it as a wrong type. A number or a blob still
  // fails here; optional excuses NULL and nothing else.
  if (q.getColumn(index).getType() == SQLITE_NULL) return std::nullopt;
  return text_at(q, index);
}

// SQLite integers are signed 64-bit, so no range check is needed. A stored real is refused even
// when it is whole, such as 5.0.
int64_t i64_at(const SQLite::Statement& q, int index) {
  SQLite::Column c = q.getColumn(index);
  int t = c.getType();
  if (t != SQLITE_INTEGER) wrong_type(q, index, t);
  return c.getInt64();
}

// A wrong type is reported by i64_at before the range is looked at; both int32_t limits are
// themselves accepted.
int32_t i32_at(const SQLite::Statement& q, int index) {
  int64_t v = i64_at(q, index);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    out_of_range(index, v);
  }
  return static_cast<int32_t>(v);
}

std::optional<double> opt_real_at(const SQLite::Statement& q, int index) {
  SQLite::Column c = q.getColumn(index);
  switch (c.getType()) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_FLOAT:
      return c.getDouble();
    case SQLITE_INTEGER:
      // Exact up to 2 to the power 53 in magnitude; larger integers may be rounded to the nearest
      // double.
      return static_cast<double>(c.getInt64());
    default:
      wrong_type(q, index, c.getType());
  }
}

std::optional<uint32_t> opt_u32_at(const SQLite::Statement& q, int index) {
  if (q.getColumn(index).getType() == SQLITE_NULL) return std::nullopt;
  int64_t v = i64_at(q, index);
  // Without the lower bound, -1 would pass and be cast to 4294967295. Accepted values run from 0
  // to 4294967295.
  if (v < 0 || v > int64_t{std::numeric_limits<uint32_t>::max()}) out_of_range(index, v);
  return static_cast<uint32_t>(v);
}

// The three flag readings differ on unusual values: a stored 2 is false here but true in the other
// two, and 4294967296 is a range error in both 32-bit forms but true in bool_at.
bool flag_eq1_at(const SQLite::Statement& q, int index) { return i32_at(q, index) == 1; }
bool flag_ne0_at(const SQLite::Statement& q, int index) { return i32_at(q, index) != 0; }
bool bool_at(const SQLite::Statement& q, int index) { return i64_at(q, index) != 0; }

std::map<std::string, std::string> json_map_at(const SQLite::Statement& q, int index) {
  std::string s = text_at(q, index);
  std::map<std::string, std::string> out;
  // With exceptions switched off, malformed text yields a discarded value, which is not an object,
  // so it takes the same empty-map exit as an array or a number.
  json j = json::parse(s, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& [k, v] : j.items()) {
    // One value that is not a string drops the whole map, entries already copied included:
    // {"a":"x","b":1} gives an empty map, not a map with just a.
    if (!v.is_string()) return {};
    out[k] = v.get<std::string>();
  }
  return out;
}

// An absent value becomes an explicit null, so the key stays present in the exported object.
json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Runs one reader body; SQLite::Exception covers a column index the query does
// not have.
template <class F>
auto read_row(F&& f) -> Result<decltype(f())> {
  try {
    return f();
  } catch (const ReadError& e) {
    // The half-filled record died with the reader's body, so a caller gets a complete record or an
    // error, never a mixture.
    return Err(e.text);
  } catch (const SQLite::Exception& e) {
    return Err(e.what());
  }
}

}  // namespace

// This and the column_ functions after it add no checks of their own; they put a throwing helper
// behind read_row so that a single value can be read outside a record.
Result<std::string> column_text(const SQLite::Statement& q, int i) {
  return read_row([&] { return text_at(q, i); });
}
Result<std::optional<std::string>> column_opt_text(const SQLite::Statement& q, int i) {
  return read_row([&] { return opt_text_at(q, i); });
}
Result<int32_t> column_i32(const SQLite::Statement& q, int i) {
  return read_row([&] { return i32_at(q, i); });
}
Result<int64_t> column_i64(const SQLite::Statement& q, int i) {
  return read_row([&] { return i64_at(q, i); });
}
Result<std::optional<double>> column_opt_real(const SQLite::Statement& q, int i) {
  return read_row([&] { return opt_real_at(q, i); });
}
Result<std::optional<uint32_t>> column_opt_u32(const SQLite::Statement& q, int i) {
  return read_row([&] { return opt_u32_at(q, i); });
}
Result<bool> column_flag_eq1(const SQLite::Statement& q, int i) {
  return read_row([&] { return flag_eq1_at(q, i); });
}
Result<bool> column_flag_ne0(const SQLite::Statement& q, int i) {
  return read_row([&] { return flag_ne0_at(q, i); });
}
Result<bool> column_bool(const SQLite::Statement& q, int i) {
  return read_row([&] { return bool_at(q, i); });
}
Result<std::map<std::string, std::string>> column_json_map(const SQLite::Statement& q, int i) {
  return read_row([&] { return json_map_at(q, i); });
}

// Columns are read in index order, so the lowest bad index is the one reported. The table allows
// NULL in icon, category and the times, but this reader does not: a NULL there fails the whole
// row.
Result<Provider> provider_from_row(const SQLite::Statement& q) {
  return read_row([&] {
    Provider p;
    p.id = text_at(q, 0);
    p.name = text_at(q, 1);
    p.base_url = text_at(q, 2);
    p.api_key = opt_text_at(q, 3);
    p.api_key_signup_url = opt_text_at(q, 4);
    p.icon = text_at(q, 5);
    p.category = text_at(q, 6);
    // Only a stored 1 counts as enabled. The export reader uses bool_at instead, so a stored 2 is
    // disabled here and true in an export.
    p.enabled = flag_eq1_at(q, 7);
    p.sort_order = i32_at(q, 8);
    p.created_at = text_at(q, 9);
    p.updated_at = text_at(q, 10);
    p.input_price = opt_real_at(q, 11);
    p.output_price = opt_real_at(q, 12);
    return p;
  });
}

Result<CliTool> cli_tool_from_row(const SQLite::Statement& q) {
  return read_row([&] {
    CliTool t;
    t.id = text_at(q, 0);
    t.name = text_at(q, 1);
    t.config_type = text_at(q, 2);
    t.config_path = text_at(q, 3);
    t.active_provider_id = opt_text_at(q, 4);
    t.enabled = flag_eq1_at(q, 5);
    t.description = text_at(q, 6);
    return t;
  });
}

Result<McpServer> mcp_server_from_row(const SQLite::Statement& q) {
  return read_row([&] {
    McpServer s;
    s.id = text_at(q, 0);
    s.name = text_at(q, 1);
    s.transport = text_at(q, 2);
    s.command = opt_text_at(q, 3);
    s.args = opt_text_at(q, 4);
    s.url = opt_text_at(q, 5);
    s.env = opt_text_at(q, 6);
    s.headers = opt_text_at(q, 7);
    // Any nonzero 32-bit value counts as enabled here, unlike the provider and tool readers, which
    // ask for exactly 1.
    s.enabled = flag_ne0_at(q, 8);
    // pid and running sit after the times in the query but before them in the
    // record; reading in record order decides which bad column is reported.
    s.pid = opt_u32_at(q, 11);
    s.running = flag_ne0_at(q, 12);
    s.created_at = text_at(q, 9);
    s.updated_at = text_at(q, 10);
    return s;
  });
}

Result<McpServerTool> mcp_server_tool_from_row(const SQLite::Statement& q) {
  return read_row([&] {
    McpServerTool l;
    l.mcp_server_id = text_at(q, 0);
    l.tool_id = text_at(q, 1);
    l.enabled = flag_ne0_at(q, 2);
    return l;
  });
}

Result<UsageAlert> usage_alert_from_row(const SQLite::Statement& q) {
  return read_row([&] {
    UsageAlert a;
    a.tool_id = text_at(q, 0);
    a.threshold_percent = i32_at(q, 1);
    a.monthly_limit_tokens = i64_at(q, 2);
    a.enabled = flag_ne0_at(q, 3);
    a.created_at = text_at(q, 4);
    a.updated_at = text_at(q, 5);
    return a;
  });
}

Result<std::pair<std::string, bool>> detection_cache_from_row(const SQLite::Statement& q) {
  return read_row([&] {
    std::string id = text_at(q, 0);
    bool installed = flag_eq1_at(q, 1);
    // The flag was read beforehand, so a bad installed column fails the row before the id is moved
    // into the pair.
    return std::make_pair(std::move(id), installed);
  });
}

Result<ChatMessage> chat_message_from_row(const SQLite::Statement& q) {
  return read_row([&] {
    ChatMessage m;
    m.id = i64_at(q, 0);
    m.session_id = text_at(q, 1);
    m.role = text_at(q, 2);
    m.content = text_at(q, 3);
    m.timestamp = i64_at(q, 4);
    return m;
  });
}

Result<ChatSession> chat_session_from_row(const SQLite::Statement& q) {
  return read_row([&] {
    ChatSession s;
    s.id = text_at(q, 0);
    s.tool_id = text_at(q, 1);
    s.title = text_at(q, 2);
    s.created_at = i64_at(q, 3);
    s.updated_at = i64_at(q, 4);
    s.message_count = i64_at(q, 5);
    return s;
  });
}

Result<ConfigTemplate> config_template_from_row(const SQLite::Statement& q) {
  return read_row([&] {
    ConfigTemplate t;
    // Read ahead of the id, so when several columns are bad, an error in the map is the one
    // reported. Text that is not a JSON object is no error and leaves the map empty; a NULL or a
    // non-text value is one.
    t.tool_provider_map = json_map_at(q, 3);
    t.id = text_at(q, 0);
    t.name = text_at(q, 1);
    t.description = text_at(q, 2);
    t.created_at = text_at(q, 4);
    t.updated_at = text_at(q, 5);
    return t;
  });
}

// Builds the object straight from the row instead of going through Provider. The creation and
// update times and both prices are not part of it.
Result<json> export_provider_row(const SQLite::Statement& q) {
  return read_row([&] {
    json j = json::object();
    j["id"] = text_at(q, 0);
    j["name"] = text_at(q, 1);
    j["base_url"] = text_at(q, 2);
    j["api_key"] = opt_json(opt_text_at(q, 3));
    j["api_key_signup_url"] = opt_json(opt_text_at(q, 4));
    j["icon"] = text_at(q, 5);
    j["category"] = text_at(q, 6);
    j["enabled"] = bool_at(q, 7);
    j["sort_order"] = i32_at(q, 8);
    return j;
  });
}

Result<json> export_tool_provider_config_row(const SQLite::Statement& q) {
  return read_row([&] {
    json j = json::object();
    j["tool_id"] = text_at(q, 0);
    j["provider_id"] = text_at(q, 1);
    j["model_mapping"] = text_at(q, 2);
    j["active"] = bool_at(q, 3);
    return j;
  });
}

Result<json> export_tool_active_provider_row(const SQLite::Statement& q) {
  return read_row([&] {
    json j = json::object();
    j["tool_id"] = text_at(q, 0);
    // The column is nullable in cli_tools, but a NULL is an error here, so the query has to leave
    // out tools without an active provider.
    j["active_provider_id"] = text_at(q, 1);
    return j;
  });
}

Result<json> export_mcp_server_row(const SQLite::Statement& q) {
  return read_row([&] {
    json j = json::object();
    j["id"] = text_at(q, 0);
    j["name"] = text_at(q, 1);
    j["transport"] = text_at(q, 2);
    j["command"] = opt_json(opt_text_at(q, 3));
    j["args"] = opt_json(opt_text_at(q, 4));
    j["url"] = opt_json(opt_text_at(q, 5));
    j["env"] = opt_json(opt_text_at(q, 6));
    j["headers"] = opt_json(opt_text_at(q, 7));
    // pid and running are not exported; they belong to the record reader's longer column list.
    j["enabled"] = bool_at(q, 8);
    return j;
  });
}

Result<json> export_mcp_server_tool_row(const SQLite::Statement& q) {
  return read_row([&] {
    json j = json::object();
    j["mcp_server_id"] = text_at(q, 0);
    j["tool_id"] = text_at(q, 1);
    j["enabled"] = bool_at(q, 2);
    return j;
  });
}

// Takes the list by value so that the match can be moved out rather than copied; a caller that
// still needs its list passes a copy. An empty list or an unknown id gives nullopt.
std::optional<ChatSession> find_chat_session_by_id(std::vector<ChatSession> sessions,
                                                   const std::string& id) {
  for (auto& s : sessions) {
    if (s.id == id) return std::move(s);
  }
  return std::nullopt;
}

}  // namespace tarnwick
