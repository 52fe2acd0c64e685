#include "lib/dispatcher.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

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

const std::filesystem::path& Args::path(const std::string& k) const {
  if (const auto* p = std::get_if<std::filesystem::path>(&at(k))) return *p;
  not_decoded_as(k, "path");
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

void Args::set_reply(const ReplyChannel& r) { reply_.emplace(r); }

ReplyChannel Args::answer_later() const {
  if (!reply_) throw std::logic_error("the call has no reply channel to answer later");
  answers_later_ = true;
  return *reply_;
}

// ---------------------------------------------------------------- CommandTable

void CommandTable::add(CommandRow row) {
  // A second row of a name once replaced the first without a word, leaving two
  // files that each looked as if they answered the command. The table is filled
  // at start-up, so this stops the program before any page can call it.
  std::string name = row.name;
  if (!rows_.emplace(name, std::move(row)).second)
    throw std::logic_error("command `" + name + "` has a second row");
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

// ---------------------------------------------------------------- dispatch

namespace {

void answer(const CommandRow& row, const Args& args, const ReplyChannel& reply) {
  try {
    if (!row.op) {
      reply.fail("command `" + row.name + "` has no operation");
      return;
    }
    Reply r = row.op(args);
    if (args.answers_later()) return;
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
  args->set_reply(reply);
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
std::string queue_key(std::string_view command, std::string_view value) {
  std::string key(command);
  key += '\n';
  key += value;
  return key;
}

std::optional<std::string> order_key(const CommandRow& row, const Payload& payload) {
  if (row.ordered_by.empty()) return std::nullopt;
  const auto* j = std::get_if<json>(&payload.value);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find(row.ordered_by);
  if (it == j->end() || !it->is_string()) return std::nullopt;
  return queue_key(row.name, it->get_ref<const std::string&>());
}

// What a queued call holds on to: its texts, and the queue's own bookkeeping.
size_t call_weight(const Payload& payload) {
  size_t bytes = kOrderedCallOverhead;
  if (const auto* j = std::get_if<json>(&payload.value); j && j->is_object()) {
    for (auto it = j->begin(); it != j->end(); ++it) {
      bytes += it.key().size();
      if (it->is_string()) bytes += it->get_ref<const std::string&>().size();
    }
  }
  return bytes;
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
    const size_t bytes = call_weight(payload);
    // Decoded and run in the queue's own turn, in line: a hop to another pool
    // could reorder.
    ordered_calls().push(
        *key,
        [row, payload = std::move(payload), task_ctx, reply]() {
          run_call(*row, payload, task_ctx, reply, nullptr);
        },
        [reply](const std::string& why) { reply.fail(why); },
        ctx.blocking ? ctx.blocking : ctx.executor, bytes, row->ordered_bound);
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

void fail_waiting_calls(std::string_view command, std::string_view value, const std::string& why) {
  ordered_calls().fail_waiting(queue_key(command, value), why);
}

}  // namespace tarnwick
