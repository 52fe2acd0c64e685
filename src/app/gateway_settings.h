#pragma once
// The gateway's stored settings, read wherever a gateway is started.
namespace tarnwick {

class Database;
class GatewayState;

// The body bound from `gateway_max_body_bytes` (its default when the row is
// missing, unreadable or not a number of bytes).
void apply_gateway_settings(Database& db, GatewayState& state);

}  // namespace tarnwick
