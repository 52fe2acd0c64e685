/*
 * Passes the stored body bound to the gateway state; a failed read counts as a missing row.
 */
#include "app/gateway_settings.h"

#include "db/settings.h"
#include "gateway/gateway_state.h"

namespace tarnwick {

void apply_gateway_settings(Database& db, GatewayState& state) {
  auto stored = get_setting(db, std::string(kGatewayMaxBodyBytesKey));
  state.set_max_body_bytes(gateway_max_body_from_setting(stored.ok() ? *stored : std::nullopt));
}

}  // namespace tarnwick
