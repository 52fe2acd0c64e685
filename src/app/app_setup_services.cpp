/*
 * Binds each slot of SetupServices to the real database, provider and gateway code. The lambdas
 * capture nothing: the app, database or gateway state they work on arrives as an argument. The two
 * database slots hand a failure back as an error text.
 */
#include <utility>

#include "app/app_setup.h"
#include "common/runtime.h"
#include "db/database.h"
#include "db/providers.h"
#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"

namespace tarnwick {

SetupServices default_setup_services() {
  SetupServices s;
  s.open_database = [](AppHandle& app) -> Result<std::shared_ptr<Database>> {
    std::string dir = app.app_data_dir();
    if (dir.empty()) return Err("Failed to get app data dir: unknown path");
    auto db = Database::init(dir);
    if (!db.ok()) return Err(db.error());
    return std::shared_ptr<Database>(std::move(*db));
  };
  s.read_providers = [](Database& db) -> Result<std::vector<AutostartProvider>> {
    auto rows = get_providers(db);
    if (!rows.ok()) return Err(rows.error());
    std::vector<AutostartProvider> out;
    out.reserve(rows->size());
    // Disabled providers are passed on too, with their flag; nothing is filtered here.
    for (auto& p : *rows)
      out.push_back({std::move(p.id), std::move(p.base_url), std::move(p.api_key), p.enabled});
    return out;
  };
  s.new_gateway_state = [] { return new_gateway_state(); };
  s.set_app_data_dir = [](GatewayState& g, const std::string& dir) { g.set_app_data_dir(dir); };
  s.configure_gateway = [](GatewayState& g, const std::string& origin, const std::string& prefix,
                           const std::string& key, uint16_t port) {
    g.set_upstream_origin(origin);
    g.set_upstream_path_prefix(prefix);
    g.set_api_key(key);
    g.set_port(port);
    // The running flag goes last, once origin, prefix, key and port are in place.
    g.set_running(true);
  };
  s.split_upstream = [](const std::string& url) {
    auto split = split_upstream_url(url);
    return std::make_pair(split.origin, split.prefix);
  };
  return s;
}

// The task owns a share of the state, which keeps it alive until the task has run even if the
// caller lets go first.
void spawn_gateway_autostart_on_pool(std::shared_ptr<GatewayState> state) {
  post_async([state = std::move(state)] { start_gateway_at_startup(state); });
}

}  // namespace tarnwick
