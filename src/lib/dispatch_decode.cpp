/*
 * Turns a call's payload into typed arguments by walking the row's parameters in order. Injected
 * parameters are filled from the dispatch context and do not touch the payload; the others are
 * looked up by key and converted by their declared type. Conversion reports only the reason for a
 * failure, and the decoding loop wraps it with the parameter and command names. The first failure
 * ends the call's decoding, so no partly filled arguments reach an operation.
 */
#include "lib/dispatch_decode.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/debug_text.h"
#include "common/fs.h"

namespace tarnwick {

namespace {

std::string type_error(const json& found, ParamType type) {
  return "invalid type: " + describe_found(found) + ", expected " + expected_word(type);
}

constexpr const char* kPairWord = "an array of a string and a boolean";

// Checks the range against T but stores the value widened, as int64_t for signed types and
// uint64_t for unsigned ones, which is what the integer accessors of Args look for. For U16, 70000
// fails with "invalid value: integer `70000`, expected u16". A float is a type error even when it
// is whole.
template <class T>
Result<Args::Value> decode_integer(const json& v, ParamType type) {
  // Unsigned has to be tested first: is_number_integer() is also true for unsigned values, and
  // reading 9223372036854775808 as int64_t would turn it negative.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (std::in_range<T>(u)) {
      if constexpr (std::is_signed_v<T>)
        return Args::Value(static_cast<int64_t>(u));
      else
        return Args::Value(u);
    }
    return Err("invalid value: integer `" + std::to_string(u) + "`, expected " +
               expected_word(type));
  }
  if (v.is_number_integer()) {
    int64_t s = v.get<int64_t>();
    if (std::in_range<T>(s)) {
      if constexpr (std::is_signed_v<T>)
        return Args::Value(s);
      else
        return Args::Value(static_cast<uint64_t>(s));
    }
    return Err("invalid value: integer `" + std::to_string(s) + "`, expected " +
               expected_word(type));
  }
  return Err(type_error(v, type));
}

Result<Args::Value> convert(ParamType type, const json& v) {
  switch (type) {
    case ParamType::Text:
      if (v.is_string()) return Args::Value(v.get<std::string>());
      return Err(type_error(v, type));
    case ParamType::Path: {
      if (!v.is_string()) return Err(type_error(v, type));
      // A string can still be refused here, and the path reader's own reason is passed on.
      auto p = path_from_text(v.get_ref<const std::string&>());
      if (!p) return Err(p.error());
      return Args::Value(std::move(*p));
    }
    case ParamType::Bool:
      if (v.is_boolean()) return Args::Value(v.get<bool>());
      return Err(type_error(v, type));
    case ParamType::I32:
      return decode_integer<int32_t>(v, type);
    case ParamType::I64:
      return decode_integer<int64_t>(v, type);
    case ParamType::U16:
      return decode_integer<uint16_t>(v, type);
    case ParamType::U32:
      return decode_integer<uint32_t>(v, type);
    case ParamType::U64:
      return decode_integer<uint64_t>(v, type);
    case ParamType::Size:
      return decode_integer<size_t>(v, type);
    // Whole numbers are accepted too, so 5 becomes 5.0; beyond 2^53 the conversion may round.
    case ParamType::F64:
      if (v.is_number_float()) return Args::Value(v.get<double>());
      if (v.is_number_unsigned()) return Args::Value(static_cast<double>(v.get<uint64_t>()));
      if (v.is_number_integer()) return Args::Value(static_cast<double>(v.get<int64_t>()));
      return Err(type_error(v, type));
    case ParamType::TextMap: {
      if (!v.is_object()) return Err(type_error(v, type));
      std::map<std::string, std::string> m;
      for (const auto& [key, value] : v.items()) {
        // One bad value refuses the whole map, and the error describes the value without its key:
        // {"a": 1} gives "invalid type: integer `1`, expected a string".
        if (!value.is_string()) return Err(type_error(value, ParamType::Text));
        m.emplace(key, value.get<std::string>());
      }
      return Args::Value(std::move(m));
    }
    case ParamType::TextBoolList: {
      if (!v.is_array()) return Err(type_error(v, type));
      std::vector<std::pair<std::string, bool>> list;
      list.reserve(v.size());
      for (const auto& e : v) {
        if (!e.is_array()) {
          return Err("invalid type: " + describe_found(e) + ", expected " + kPairWord);
        }
        // The length must be settled before e[0] and e[1] are read, because indexing a const JSON
        // array past its end is undefined. An entry of three items fails with "invalid length 3".
        if (e.size() != 2) {
          return Err("invalid length " + std::to_string(e.size()) + ", expected " + kPairWord);
        }
        if (!e[0].is_string()) return Err(type_error(e[0], ParamType::Text));
        if (!e[1].is_boolean()) return Err(type_error(e[1], ParamType::Bool));
        list.emplace_back(e[0].get<std::string>(), e[1].get<bool>());
      }
      return Args::Value(std::move(list));
    }
    case ParamType::Any:
      return Args::Value(v);
    case ParamType::SkillInfo:
      // Only the shape is checked here (an object, or the record's fields in
      // order as an array); the skills module reads the fields.
      if (v.is_object() || v.is_array()) return Args::Value(v);
      return Err(type_error(v, type));
    // decode_args fills these from the context before it would call convert, so arriving here
    // means a caller skipped that step and gets the error below.
    case ParamType::Db:
    case ParamType::State:
    case ParamType::App:
      break;
  }
  return Err("parameter type cannot be read from a payload");
}

std::string state_not_managed(const std::string& param, const std::string& command) {
  return "state not managed: `" + param + "` for command `" + command + "`";
}

}  // namespace

// Scalars and strings are shown with their value, but arrays, objects and binary data only by
// kind, which keeps nested contents out of the error text.
std::string describe_found(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string:
      return "string " + debug_quoted(v.get<std::string>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
  }
  return "unknown value";
}

// Path shares its word with Text because both are read from a JSON string. Each integer type keeps
// its own word, so a range error also tells which limits applied.
std::string expected_word(ParamType type) {
  switch (type) {
    case ParamType::Text:
    case ParamType::Path:
      return "a string";
    case ParamType::Bool:
      return "a boolean";
    case ParamType::I32:
      return "i32";
    case ParamType::I64:
      return "i64";
    case ParamType::U16:
      return "u16";
    case ParamType::U32:
      return "u32";
    case ParamType::U64:
      return "u64";
    case ParamType::Size:
      return "usize";
    case ParamType::F64:
      return "f64";
    case ParamType::TextMap:
      return "a map";
    case ParamType::TextBoolList:
      return "a sequence";
    case ParamType::Any:
      return "any value";
    case ParamType::SkillInfo:
      return "struct SkillInfo";
    case ParamType::Db:
      return "the Database";
    case ParamType::State:
      return "the GatewayState";
    case ParamType::App:
      return "the application handle";
  }
  return "a value";
}

// Payload keys that the row does not declare are ignored. A JSON payload that is not an object
// leaves `object` null, so each payload parameter then counts as absent: required ones fail and
// optional ones become empty.
Result<Args> decode_args(const CommandRow& row, const Payload& payload,
                         const DispatchContext& ctx) {
  Args args;
  // Stored even when null, unlike a declared Db parameter, which refuses the call below if there
  // is no database.
  args.set_context_db(ctx.db);
  const json* object = nullptr;
  const bool bytes = std::holds_alternative<std::string>(payload.value);
  if (const auto* j = std::get_if<json>(&payload.value); j && j->is_object()) object = j;
  // The calling window is known to every operation, declared or not: some
  // reach the desktop (events, the store behind it) through rows whose
  // parameters are fixed without it.
  if (ctx.app) args.set_app(ctx.app);

  for (const ParamSpec& p : row.params) {
    // The `continue` statements go on to the next parameter of the loop, so injected types skip
    // the payload lookup, and a payload entry with the same key cannot replace the injected
    // object.
    switch (p.type) {
      case ParamType::Db:
        if (!ctx.db) return Err(state_not_managed(p.key, row.name));
        args.set_db(ctx.db);
        continue;
      case ParamType::State:
        if (!ctx.state) return Err(state_not_managed(p.key, row.name));
        args.set_state(ctx.state);
        continue;
      case ParamType::App:
        // Every call comes from a window; a context without one is a wiring fault.
        if (!ctx.app) return Err("no calling window for command `" + row.name + "`");
        args.set_app(ctx.app);
        continue;
      default:
        break;
    }

    auto refuse = [&](const std::string& reason) {
      return Err("invalid args `" + p.key + "` for command `" + row.name + "`: " + reason);
    };
    // Checked per parameter, after the injected ones: a row with only injected parameters accepts
    // a bytes payload, while an optional payload parameter is refused just like a required one.
    if (bytes) {
      return refuse("command " + row.name + " expected a value for key " + p.key +
                    " but the IPC call used a bytes payload");
    }
    const json* value = nullptr;
    if (object) {
      auto it = object->find(p.key);
      if (it != object->end()) value = &*it;
    }
    // Absent and null mean the same only for an optional parameter. A required one that is null
    // goes on to convert, where Any accepts it and Text fails with "invalid type: null, expected a
    // string".
    if (!value || (value->is_null() && p.optional)) {
      if (!p.optional) return refuse("command " + row.name + " missing required key " + p.key);
      // The key is stored even without a value: the opt_ accessors read monostate as nullopt,
      // whereas a key missing from Args makes them throw.
      args.put(p.key, std::monostate{});
      continue;
    }
    Result<Args::Value> decoded = convert(p.type, *value);
    if (!decoded) return refuse(decoded.error());
    args.put(p.key, std::move(decoded).value());
  }
  return args;
}

}  // namespace tarnwick
