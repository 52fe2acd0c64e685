#include "lib/commands/commands.h"

namespace tarnwick {

void register_all_commands(CommandTable& t) {
  register_app_commands(t);
  register_window_commands(t);
  register_store_commands(t);
  register_tool_commands(t);
  register_config_commands(t);
  register_model_commands(t);
  register_gateway_commands(t);
}

}  // namespace tarnwick
