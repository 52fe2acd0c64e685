/*
 * Runs the start-up sequence and answers the tray. Setup passes on a pending link, opens the
 * store, picks a provider, prepares the gateway, builds the tray and, if a provider was found,
 * configures the gateway before starting it in the background. Desktop work goes through the host
 * and store and gateway work through the services.
 */
#include "app/app_setup.h"

#include "app/gateway_settings.h"

namespace tarnwick {

std::optional<std::string> find_pending_deep_link(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.starts_with(kDeepLinkPrefix)) return a;
  return std::nullopt;
}

std::optional<AutostartProvider> choose_autostart_provider(
    const Result<std::vector<AutostartProvider>>& rows) {
  if (!rows.ok()) return std::nullopt;
  for (const auto& p : *rows)
    if (p.enabled && p.api_key.has_value()) return p;
  return std::nullopt;
}

const std::vector<TrayMenuItem>& tray_menu_items() {
  // The ids must match the strings compared in on_tray_menu_event, which ignores any other id.
  static const std::vector<TrayMenuItem> items = {{"show", "显示 Tarnwick"},
                                                  {"quit", "退出 Tarnwick"}};
  return items;
}

void on_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == "show") {
    (void)app.show_window("main");
    (void)app.focus_window("main");
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& ev) {
  if (ev.kind == TrayEventKind::Click && ev.button == MouseButton::Left &&
      ev.state == ButtonState::Up)
    on_tray_menu_event(app, "show");
}

Status setup_app(std::shared_ptr<AppHandle> app, std::optional<std::string> pending_deep_link,
                 SetupHost& host, const SetupServices& services, SharedStates& states,
                 std::ostream& err) {
  host.register_url_protocol();

  // Handed over before the store is opened, so a store failure below does not drop the link.
  if (pending_deep_link) {
    host.handle_deep_link(app, std::move(*pending_deep_link));
    pending_deep_link.reset();
  }

  auto db = services.open_database(*app);
  if (!db.ok()) return Err(db.error());

  // Read before the store is shared, so no command can change the rows between.
  auto chosen = choose_autostart_provider(services.read_providers(**db));

  states.db = *db;

  auto gateway = services.new_gateway_state();
  // The stored settings are applied before the gateway is shared through states.
  apply_gateway_settings(**db, *gateway);
  if (auto dir = host.resolve_app_data_dir()) {
    services.set_app_data_dir(*gateway, *dir);
    err << "[gateway] app_data_dir set to: " << *dir << "\n";
  } else {
    // A missing folder is only logged; start-up goes on without it.
    err << "[gateway] app_data_dir FAILED to get path\n";
  }
  err.flush();
  states.gateway = gateway;

  // A tray failure ends setup, though states already holds the store and the gateway.
  if (auto st = host.build_tray(tray_menu_items()); !st) return st;

  if (!chosen) {
    err << "[gateway] no enabled provider found, skipping auto-start\n";
    err.flush();
    // Having no provider is a normal start, not an error.
    return {};
  }
  auto [origin, prefix] = services.split_upstream(chosen->base_url);
  // The key is present here, since choose_autostart_provider skips rows without one.
  services.configure_gateway(*gateway, origin, prefix, *chosen->api_key, kGatewayStartPort);
  err << "[gateway] auto-starting on 127.0.0.1:" << kGatewayStartPort << " (upstream: " << origin
      << prefix << ")\n";
  err.flush();
  host.spawn_gateway_autostart(gateway);
  return {};
}

}  // namespace tarnwick
