#pragma once
// The command channel: one declarative row per command (name, mode, parameters
// in decode order, operation) and the dispatcher that decodes a call's payload
// by those rows and answers it exactly once.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_handle.h"
#include "common/executor.h"
#include "common/json.h"
#include "common/result.h"
#include "lib/ordered_calls.h"

namespace tarnwick {

enum class Mode { Sync, Async, Spawn };

enum class ParamType {
  Text,
  Path,  // a text that names a file; read with path(), never text()
  Bool,
  I32,
  I64,
  U16,
  U32,
  U64,
  Size,
  F64,
  TextMap,       // object whose values are all strings
  TextBoolList,  // array of [text, bool]
  Any,           // any JSON value, null included
  SkillInfo,     // a SkillInfo record (decoded by the skills module)
  Db,            // injected: the Database
  State,         // injected: the GatewayState
  App,           // injected: the calling window's AppHandle
};

struct ParamSpec {
  std::string key;  // payload key (camelCase); "db"/"state"/"app" for injected ones
  ParamType type;
  bool optional = false;
};

// Row-building helpers: {text("toolId"), opt(u32("limit")), db()}.
inline ParamSpec text(std::string k) { return {std::move(k), ParamType::Text}; }
// Decoded once through path_from_text, so no operation ever sees a path with a
// NUL, and handed out only by Args::path.
inline ParamSpec file_path(std::string k) { return {std::move(k), ParamType::Path}; }
inline ParamSpec boolean(std::string k) { return {std::move(k), ParamType::Bool}; }
inline ParamSpec i32(std::string k) { return {std::move(k), ParamType::I32}; }
inline ParamSpec i64(std::string k) { return {std::move(k), ParamType::I64}; }
inline ParamSpec u16(std::string k) { return {std::move(k), ParamType::U16}; }
inline ParamSpec u32(std::string k) { return {std::move(k), ParamType::U32}; }
inline ParamSpec u64(std::string k) { return {std::move(k), ParamType::U64}; }
inline ParamSpec size(std::string k) { return {std::move(k), ParamType::Size}; }
inline ParamSpec f64(std::string k) { return {std::move(k), ParamType::F64}; }
inline ParamSpec text_map(std::string k) { return {std::move(k), ParamType::TextMap}; }
inline ParamSpec text_bool_list(std::string k) { return {std::move(k), ParamType::TextBoolList}; }
inline ParamSpec any(std::string k) { return {std::move(k), ParamType::Any}; }
inline ParamSpec skill_info(std::string k) { return {std::move(k), ParamType::SkillInfo}; }
inline ParamSpec opt(ParamSpec p) {
  p.optional = true;
  return p;
}
inline ParamSpec db() { return {"db", ParamType::Db}; }
inline ParamSpec state() { return {"state", ParamType::State}; }
inline ParamSpec app() { return {"app", ParamType::App}; }

// Answers one call exactly once. Copies share the call; the first answer wins;
// if the last copy goes away unanswered, the call fails instead of hanging.
class ReplyChannel {
 public:
  // ok=true: `json_text` is the reply's JSON; ok=false: it is the failure's JSON
  // (always a JSON string here).
  using Sink = std::function<void(bool ok, const std::string& json_text)>;
  explicit ReplyChannel(Sink sink);
  void ok(const ojson& value) const;
  void fail(const std::string& text) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Decoded arguments of one call, looked up by the row's keys. Accessing a key
// that the row does not declare, or with another type, is a programming error:
// it throws std::logic_error, which the dispatcher answers as the call's failure.
// Integer accessors accept either integer alternative when the value fits.
class Args {
 public:
  using Value =
      std::variant<std::monostate, std::string, bool, int64_t, uint64_t, double,
                   std::map<std::string, std::string>, std::vector<std::pair<std::string, bool>>,
                   json, std::filesystem::path>;

  const std::string& text(const std::string& k) const;
  // The one reader of a file path the page sent (a `file_path` parameter).
  const std::filesystem::path& path(const std::string& k) const;
  std::optional<std::string> opt_text(const std::string& k) const;
  bool boolean(const std::string& k) const;
  int32_t i32(const std::string& k) const;
  int64_t i64(const std::string& k) const;
  uint16_t u16(const std::string& k) const;
  std::optional<uint32_t> opt_u32(const std::string& k) const;
  std::optional<uint64_t> opt_u64(const std::string& k) const;
  std::optional<size_t> opt_size(const std::string& k) const;
  std::optional<int64_t> opt_i64(const std::string& k) const;
  std::optional<double> opt_f64(const std::string& k) const;
  const std::map<std::string, std::string>& text_map(const std::string& k) const;
  const std::vector<std::pair<std::string, bool>>& text_bool_list(const std::string& k) const;
  const json& any(const std::string& k) const;  // Any and SkillInfo values

  // Every row reaches the store through the call's context, the store a `db`
  // parameter injects: db() where the row declares `db` (decoding refused the
  // call without one), context_db() where its wire form names none (null
  // before setup registered the store). AppHandle::database() is for work that
  // no call carries, such as a deep link's install; read from a row, it let
  // one call see two stores.
  Database& db() const;
  Database* context_db() const { return context_db_; }
  GatewayState& state() const;
  AppHandle& app() const;
  std::shared_ptr<AppHandle> app_ptr() const;

  // For an operation whose answer comes after it returns (a question to the
  // user): the call's reply channel, which it must answer once, whatever
  // happens; what the operation returns is then ignored. A call answered
  // this way holds no thread while it waits.
  ReplyChannel answer_later() const;
  bool answers_later() const { return answers_later_; }

  // Used by the dispatcher while decoding.
  void put(const std::string& k, Value v) { values_[k] = std::move(v); }
  void set_db(Database* d) { db_ = d; }
  void set_state(GatewayState* s) { state_ = s; }
  void set_app(std::shared_ptr<AppHandle> a) { app_ = std::move(a); }
  void set_context_db(Database* d) { context_db_ = d; }
  void set_reply(const ReplyChannel& r);

 private:
  const Value& at(const std::string& k) const;
  std::map<std::string, Value> values_;
  Database* db_ = nullptr;
  Database* context_db_ = nullptr;
  GatewayState* state_ = nullptr;
  std::shared_ptr<AppHandle> app_;
  std::optional<ReplyChannel> reply_;
  mutable bool answers_later_ = false;
};

// What an operation answers: a JSON value, or the failure text.
using Reply = Result<ojson>;

// An operation's outcome as the call's reply: its value, null for a Status.
template <class T>
Reply reply_of(const Result<T>& r) {
  if (!r) return Err(r.error());
  if constexpr (std::is_void_v<T>) {
    return ojson(nullptr);
  } else {
    return ojson(*r);
  }
}

struct CommandRow {
  std::string name;
  Mode mode;
  std::vector<ParamSpec> params;  // decode order, injected ones in their places
  std::function<Reply(const Args&)> op;
  // A text parameter whose value orders the row's calls: asynchronous calls
  // that carry the same value run one after another, in the order dispatch
  // received them (keystrokes to one terminal). Empty: every call runs on its
  // own.
  std::string ordered_by = {};
  // How much may wait in one value's queue. A call weighs the bytes of its
  // payload's texts, keys included, plus kOrderedCallOverhead.
  QueueBound ordered_bound = {};
};

inline constexpr size_t kOrderedCallOverhead = 64;

// Every call of `command` that waits in the queue of `value` fails with `why`
// (the session they were meant for is gone). The call that runs is left alone.
void fail_waiting_calls(std::string_view command, std::string_view value, const std::string& why);

class CommandTable {
 public:
  void add(CommandRow row);  // throws std::logic_error for a name the table already has
  const CommandRow* find(std::string_view name) const;
  std::vector<const CommandRow*> rows() const;

 private:
  std::map<std::string, CommandRow, std::less<>> rows_;
};

// A call's payload: a JSON value, or raw bytes (which this front end never sends).
struct Payload {
  std::variant<json, std::string> value;  // std::string = raw bytes
  static Payload from_json(json j) { return Payload{std::move(j)}; }
  static Payload from_bytes(std::string b) { return Payload{std::move(b)}; }
};

struct DispatchContext {
  const CommandTable* table = nullptr;
  Executor executor;               // the asynchronous worker pool; empty: run inline
  Database* db = nullptr;          // null until registered
  GatewayState* state = nullptr;   // null until registered
  std::shared_ptr<AppHandle> app;  // the calling window
  // Where an async or spawn operation runs once its arguments are decoded: the
  // blocking pool in the program, because these operations wait on curl and
  // child processes and must not hold the asynchronous pool's threads (the
  // gateway shares them). Empty: inside the executor's task.
  Executor blocking;
};

// Matches the name exactly; an unknown name is answered
// "Command <name> not found" and false is returned.
bool dispatch(std::string_view name, Payload payload, const DispatchContext& ctx,
              ReplyChannel reply);

// Every command row of the program.
void register_all_commands(CommandTable& table);

}  // namespace tarnwick
