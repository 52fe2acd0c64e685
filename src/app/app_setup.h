#pragma once
// The Qt-free half of start-up: the argument scan, the setup hook, the choice
// of the provider the gateway starts with, and the tray handlers. The shell
// supplies the desktop pieces through SetupHost and runs this on the UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "common/result.h"

namespace tarnwick {

inline constexpr std::string_view kProductName = "Tarnwick CN";
inline constexpr std::string_view kAppIdentifier = "com.tarnwick.cn.app";
inline constexpr std::string_view kAppVersion = "0.1.2";
inline constexpr std::string_view kDeepLinkPrefix = "tarnwick://";
inline constexpr uint16_t kGatewayStartPort = 7899;

// The first argument (program path included) that starts with "tarnwick://",
// byte for byte; later ones are ignored.
std::optional<std::string> find_pending_deep_link(const std::vector<std::string>& args);

// The fields of a provider row that the auto-start looks at.
struct AutostartProvider {
  std::string id;
  std::string base_url;
  std::optional<std::string> api_key;  // NULL in the store is nullopt; "" counts as present
  bool enabled = false;
};

// First row, in the order given, that is enabled and has a key (even an empty
// one). A failed query means there is no provider.
std::optional<AutostartProvider> choose_autostart_provider(
    const Result<std::vector<AutostartProvider>>& rows);

struct TrayMenuItem {
  std::string id;
  std::string label;
};
// "show" then "quit"; no separator, no accelerator.
const std::vector<TrayMenuItem>& tray_menu_items();

// Chosen menu item. "show" shows then focuses `main` (focus is tried even when
// show failed; every failure is dropped); "quit" ends with 0 and prints nothing.
void on_tray_menu_event(AppHandle& app, std::string_view id);

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};
// Only a left-button release acts, like the "show" item.
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& ev);

// The shared states the setup hook registers; commands read them from here.
// Written once on the UI thread before any command runs, read-only afterwards.
struct SharedStates {
  std::shared_ptr<Database> db;
  std::shared_ptr<GatewayState> gateway;
};

// The pieces of start-up that live in the shell or in areas wired in beside
// this one (URL protocol, deep links).
class SetupHost {
 public:
  virtual ~SetupHost() = default;
  virtual void register_url_protocol() = 0;
  // Returns at once; any work runs as a task.
  virtual void handle_deep_link(std::shared_ptr<AppHandle> app, std::string link) = 0;
  // The application-data folder as text, or nothing when it cannot be resolved.
  virtual std::optional<std::string> resolve_app_data_dir() = 0;
  // Menu with the items in order, then the tray icon with both handlers.
  virtual Status build_tray(const std::vector<TrayMenuItem>& items) = 0;
  // Starts start_gateway_at_startup on the worker pool without waiting.
  virtual void spawn_gateway_autostart(std::shared_ptr<GatewayState> state) = 0;
};

// The store and gateway operations the hook calls. The real ones come from
// default_setup_services(); tests may replace single members.
struct SetupServices {
  std::function<Result<std::shared_ptr<Database>>(AppHandle& app)> open_database;
  std::function<Result<std::vector<AutostartProvider>>(Database& db)> read_providers;
  std::function<std::shared_ptr<GatewayState>()> new_gateway_state;
  std::function<void(GatewayState& s, const std::string& dir)> set_app_data_dir;
  // Writes origin, prefix, key, port, running=true, each under its own lock.
  std::function<void(GatewayState& s, const std::string& origin, const std::string& prefix,
                     const std::string& key, uint16_t port)>
      configure_gateway;
  std::function<std::pair<std::string, std::string>(const std::string& base_url)> split_upstream;
};

SetupServices default_setup_services();

// The setup hook. Runs once on the UI thread; every console line goes to `err`.
// A failure's text becomes "Failed to setup app: <text>" in the shell.
Status setup_app(std::shared_ptr<AppHandle> app, std::optional<std::string> pending_deep_link,
                 SetupHost& host, const SetupServices& services, SharedStates& states,
                 std::ostream& err);

// The task start_gateway_at_startup on the worker pool, for hosts that have no
// reason to do it differently.
void spawn_gateway_autostart_on_pool(std::shared_ptr<GatewayState> state);

}  // namespace tarnwick
