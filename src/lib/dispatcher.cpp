#include "lib/dispatcher.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/debug_text.h"
#include "common/fs.h"
#include "lib/dispatch_decode.h"
#include "lib/ordered_calls.h"

namespace tarnwick {

// ---------------------------------------------------------------- Args

namespace {

[[noreturn]] void not_decoded_as(const std::string& k, const char* kind) {
  // A wrapper asked for a key its row does not declare with this type. Thrown,
  // not asserted, so a release build answers the call with this text instead of
  // reading the wrong alternative.
  throw std::logic_error("argument `" + k + "` was not decoded as " + kind);
}

template <class T>
std::optional<T> integer_value(const Args::Value& v, const std::string& k, const char* kind) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const auto* s = std::get_if<int64_t>(&v)) {
    if (std::in_range<T>(*s)) return static_cast<T>(*s);
  } else if (const auto* u = std::get_if<uint64_t>(&v)) {
    if (std::in_range<T>(*u)) return static_cast<T>(*u);
  }
  not_decoded_as(k, kind);
}

template <class T>
T required(std::optional<T> v, const std::string& k, const char* kind) {
  if (!v) not_decoded_as(k, kind);
  return *v;
}

}  // namespace

const Args::Value& Args::at(const std::string& k) const {
  auto it = values_.find(k);
  if (it == values_.end()) throw std::logic_error("argument `" + k + "` is not a parameter");
  return it->second;
}

const std::string& Args::text(const std::string& k) const {
  if (const auto* s = std::get_if<std::string>(&at(k))) return *s;
  not_decoded_as(k, "text");
}

std::optional<std::string> Args::opt_text(const std::string& k) const {
  const Value& v = at(k);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  not_decoded_as(k, "text");
}

bool Args::boolean(const std::string& k) const {
  if (const auto* b = std::get_if<bool>(&at(k))) return *b;
  not_decoded_as(k, "bool");
}

int32_t Args::i32(const std::string& k) const {
  return required(integer_value<int32_t>(at(k), k, "i32"), k, "i32");
}

int64_t Args::i64(const std::string& k) const {
  return required(integer_value<int64_t>(at(k), k, "i64"), k, "i64");
}

uint16_t Args::u16(const std::string& k) const {
  return required(integer_value<uint16_t>(at(k), k, "u16"), k, "u16");
}

std::optional<uint32_t> Args::opt_u32(const std::string& k) const {
  return integer_value<uint32_t>(at(k), k, "u32");
}

std::optional<uint64_t> Args::opt_u64(const std::string& k) const {
  return integer_value<uint64_t>(at(k), k, "u64");
}

std::optional<size_t> Args::opt_size(const std::string& k) const {
  return integer_value<size_t>(at(k), k, "size");
}

std::optional<int64_t> Args::opt_i64(const std::string& k) const {
  return integer_value<int64_t>(at(k), k, "i64");
}

std::optional<double> Args::opt_f64(const std::string& k) const {
  const Value& v = at(k);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<int64_t>(&v)) return static_cast<double>(*s);
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
  not_decoded_as(k, "f64");
}

const std::map<std::string, std::string>& Args::text_map(const std::string& k) const {
  if (const auto* m = std::get_if<std::map<std::string, std::string>>(&at(k))) return *m;
  not_decoded_as(k, "text_map");
}

const std::vector<std::pair<std::string, bool>>& Args::text_bool_list(const std::string& k) const {
  if (const auto* l = std::get_if<std::vector<std::pair<std::string, bool>>>(&at(k))) return *l;
  not_decoded_as(k, "text_bool_list");
}

const json& Args::any(const std::string& k) const {
  if (const auto* j = std::get_if<json>(&at(k))) return *j;
  not_decoded_as(k, "a JSON value");
}

Database& Args::db() const {
  if (!db_) throw std::logic_error("the Database was not injected");
  return *db_;
}

GatewayState& Args::state() const {
  if (!state_) throw std::logic_error("the GatewayState was not injected");
  return *state_;
}

AppHandle& Args::app() const {
  if (!app_) throw std::logic_error("the application handle was not injected");
  return *app_;
}

std::shared_ptr<AppHandle> Args::app_ptr() const {
  if (!app_) throw std::logic_error("the application handle was not injected");
  return app_;
}

// ---------------------------------------------------------------- CommandTable

void CommandTable::add(CommandRow row) {
  std::string name = row.name;
  rows_.insert_or_assign(std::move(name), std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<const CommandRow*> CommandTable::rows() const {
  std::vector<const CommandRow*> out;
  out.reserve(rows_.size());
  for (const auto& [name, row] : rows_) out.push_back(&row);
  return out;
}

// ---------------------------------------------------------------- ReplyChannel

namespace {
constexpr const char* kDroppedText = "the command ended without sending an answer";
}

struct ReplyChannel::Shared {
  Sink sink;
  std::atomic<bool> answered{false};

  explicit Shared(Sink s) : sink(std::move(s)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  bool claim() { return !answered.exchange(true, std::memory_order_acq_rel); }

  // The page's promise would otherwise never settle.
  ~Shared() {
    if (answered.load(std::memory_order_acquire) || !sink) return;
    try {
      sink(false, dump_json(json(kDroppedText)));
    } catch (...) {
      // Nothing is left to tell; a destructor must not throw.
    }
  }
};

ReplyChannel::ReplyChannel(Sink sink) : shared_(std::make_shared<Shared>(std::move(sink))) {}

void ReplyChannel::ok(const ojson& value) const {
  if (!shared_->claim() || !shared_->sink) return;
  shared_->sink(true, dump_json(value));
}

void ReplyChannel::fail(const std::string& text) const {
  if (!shared_->claim() || !shared_->sink) return;
  shared_->sink(false, dump_json(json(text)));
}

bool ReplyChannel::answered() const { return shared_->answered.load(std::memory_order_acquire); }

// ---------------------------------------------------------------- decoding

namespace {

std::string type_error(const json& found, ParamType type) {
  return "invalid type: " + describe_found(found) + ", expected " + expected_word(type);
}

constexpr const char* kPairWord = "an array of a string and a boolean";

template <class T>
Result<Args::Value> decode_integer(const json& v, ParamType type) {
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
      auto p = path_from_text(v.get_ref<const std::string&>());
      if (!p) return Err(p.error());
      return Args::Value(v.get<std::string>());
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
    case ParamType::F64:
      if (v.is_number_float()) return Args::Value(v.get<double>());
      if (v.is_number_unsigned()) return Args::Value(static_cast<double>(v.get<uint64_t>()));
      if (v.is_number_integer()) return Args::Value(static_cast<double>(v.get<int64_t>()));
      return Err(type_error(v, type));
    case ParamType::TextMap: {
      if (!v.is_object()) return Err(type_error(v, type));
      std::map<std::string, std::string> m;
      for (const auto& [key, value] : v.items()) {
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

Result<Args> decode_args(const CommandRow& row, const Payload& payload,
                         const DispatchContext& ctx) {
  Args args;
  args.set_context_db(ctx.db);
  const json* object = nullptr;
  const bool bytes = std::holds_alternative<std::string>(payload.value);
  if (const auto* j = std::get_if<json>(&payload.value); j && j->is_object()) object = j;
  // The calling window is known to every operation, declared or not: some
  // reach the desktop (events, the store behind it) through rows whose
  // parameters are fixed without it.
  if (ctx.app) args.set_app(ctx.app);

  for (const ParamSpec& p : row.params) {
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
    if (bytes) {
      return refuse("command " + row.name + " expected a value for key " + p.key +
                    " but the IPC call used a bytes payload");
    }
    const json* value = nullptr;
    if (object) {
      auto it = object->find(p.key);
      if (it != object->end()) value = &*it;
    }
    if (!value || (value->is_null() && p.optional)) {
      if (!p.optional) return refuse("command " + row.name + " missing required key " + p.key);
      args.put(p.key, std::monostate{});
      continue;
    }
    Result<Args::Value> decoded = convert(p.type, *value);
    if (!decoded) return refuse(decoded.error());
    args.put(p.key, std::move(decoded).value());
  }
  return args;
}

// ---------------------------------------------------------------- dispatch

namespace {

void answer(const CommandRow& row, const Args& args, const ReplyChannel& reply) {
  try {
    if (!row.op) {
      reply.fail("command `" + row.name + "` has no operation");
      return;
    }
    Reply r = row.op(args);
    if (r)
      reply.ok(*r);
    else
      reply.fail(r.error());
  } catch (const std::exception& e) {
    reply.fail(e.what());
  } catch (...) {
    reply.fail("the command `" + row.name + "` failed with an unknown error");
  }
}

// Decodes on the calling thread; the operation runs there too, or on `hop`.
void run_call(const CommandRow& row, const Payload& payload, const DispatchContext& ctx,
              const ReplyChannel& reply, const Executor& hop) {
  Result<Args> args = [&]() -> Result<Args> {
    try {
      return decode_args(row, payload, ctx);
    } catch (const std::exception& e) {
      return Err(e.what());
    }
  }();
  if (!args) {
    reply.fail(args.error());
    return;
  }
  if (!hop) {
    answer(row, *args, reply);
    return;
  }
  try {
    hop([r = &row, args = std::move(args).value(), reply]() { answer(*r, args, reply); });
  } catch (const std::exception& e) {
    reply.fail(e.what());
  } catch (...) {
    reply.fail("the command `" + row.name + "` could not be started");
  }
}

// The queue a call lines up in, if its row orders calls and the payload
// carries the ordering text; any other call runs on its own (and its decoding
// refuses a missing or mistyped value as usual).
std::optional<std::string> order_key(const CommandRow& row, const Payload& payload) {
  if (row.ordered_by.empty()) return std::nullopt;
  const auto* j = std::get_if<json>(&payload.value);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find(row.ordered_by);
  if (it == j->end() || !it->is_string()) return std::nullopt;
  return row.name + '\n' + it->get<std::string>();
}

}  // namespace

bool dispatch(std::string_view name, Payload payload, const DispatchContext& ctx,
              ReplyChannel reply) {
  const CommandRow* row = ctx.table ? ctx.table->find(name) : nullptr;
  if (!row) {
    reply.fail("Command " + std::string(name) + " not found");
    return false;
  }
  if (row->mode == Mode::Sync || !ctx.executor) {
    run_call(*row, payload, ctx, reply, nullptr);
    return true;
  }
  // The task owns copies of everything it reads: the call may outlive the
  // window that made it, and decoding happens on the worker.
  DispatchContext task_ctx{ctx.table, nullptr, ctx.db, ctx.state, ctx.app, nullptr};
  if (auto key = order_key(*row, payload)) {
    // Decoded and run in the queue's own turn, in line: a hop to another pool
    // could reorder.
    ordered_calls().push(
        *key,
        [row, payload = std::move(payload), task_ctx, reply]() {
          run_call(*row, payload, task_ctx, reply, nullptr);
        },
        [reply](const std::string& why) { reply.fail(why); },
        ctx.blocking ? ctx.blocking : ctx.executor);
    return true;
  }
  try {
    ctx.executor([row, payload = std::move(payload), task_ctx, reply, hop = ctx.blocking]() {
      run_call(*row, payload, task_ctx, reply, hop);
    });
  } catch (const std::exception& e) {
    reply.fail(e.what());
  } catch (...) {
    reply.fail("the command `" + row->name + "` could not be started");
  }
  return true;
}

}  // namespace tarnwick
