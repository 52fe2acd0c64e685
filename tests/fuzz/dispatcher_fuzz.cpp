// Arbitrary payloads against every command row's argument decoder. The first
// byte picks the row; the rest is the payload, as JSON when it parses and as a
// bytes payload otherwise. The injected states are there (a store in a scratch
// folder, a gateway state, a window that does nothing), so every parameter of
// every row is reached; the operations themselves are not run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "db/database.h"
#include "gateway/gateway_state.h"
#include "lib/dispatch_decode.h"
#include "lib/dispatcher.h"

namespace {

using namespace tarnwick;

class NullApp final : public AppHandle {
 public:
  void emit_event(const std::string&, const ojson&) override {}
  std::string window_label() const override { return "main"; }
  void exit(int) override {}
  Database* database() override { return nullptr; }
  GatewayState* gateway_state() override { return nullptr; }
  std::string app_data_dir() override { return {}; }
  Status show_window(const std::string&) override { return {}; }
  Status hide_window(const std::string&) override { return {}; }
  Status focus_window(const std::string&) override { return {}; }
  std::optional<WindowRect> window_outer_rect(const std::string&) override { return {}; }
  Status shell_open(const std::string&) override { return {}; }
};

const DispatchContext& context() {
  static std::unique_ptr<Database> db = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwick-fuzz-dispatcher";
    auto opened = Database::init(dir);
    return opened ? std::move(*opened) : nullptr;
  }();
  static std::shared_ptr<GatewayState> state = std::make_shared<GatewayState>();
  static DispatchContext ctx = [] {
    DispatchContext c;
    c.db = db.get();
    c.state = state.get();
    c.app = std::make_shared<NullApp>();
    return c;
  }();
  return ctx;
}

const std::vector<const CommandRow*>& rows() {
  static CommandTable table = [] {
    CommandTable t;
    register_all_commands(t);
    return t;
  }();
  static std::vector<const CommandRow*> all = table.rows();
  return all;
}

// Reads every decoded value through its accessor, the way the operations do.
void touch(const CommandRow& row, const Args& args) {
  for (const ParamSpec& p : row.params) {
    switch (p.type) {
      case ParamType::Text:
        (void)args.opt_text(p.key);
        break;
      case ParamType::Path:
        if (!p.optional) (void)args.path(p.key).native().size();
        break;
      case ParamType::Bool:
        if (!p.optional) (void)args.boolean(p.key);
        break;
      case ParamType::I32:
        if (!p.optional) (void)args.i32(p.key);
        break;
      case ParamType::I64:
        (void)args.opt_i64(p.key);
        break;
      case ParamType::U16:
        if (!p.optional) (void)args.u16(p.key);
        break;
      case ParamType::U32:
        (void)args.opt_u32(p.key);
        break;
      case ParamType::U64:
        (void)args.opt_u64(p.key);
        break;
      case ParamType::Size:
        (void)args.opt_size(p.key);
        break;
      case ParamType::F64:
        (void)args.opt_f64(p.key);
        break;
      case ParamType::TextMap:
        if (!p.optional) (void)args.text_map(p.key).size();
        break;
      case ParamType::TextBoolList:
        if (!p.optional) (void)args.text_bool_list(p.key).size();
        break;
      case ParamType::Any:
      case ParamType::SkillInfo:
        if (!p.optional) (void)args.any(p.key).dump(-1, ' ', false, json::error_handler_t::replace);
        break;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& all = rows();
  if (size == 0 || all.empty()) return 0;
  const CommandRow& row = *all[data[0] % all.size()];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  json parsed = json::parse(body, nullptr, false);
  Payload payload =
      parsed.is_discarded() ? Payload::from_bytes(std::move(body)) : Payload::from_json(parsed);
  auto decoded = decode_args(row, payload, context());
  if (decoded) touch(row, *decoded);
  return 0;
}
