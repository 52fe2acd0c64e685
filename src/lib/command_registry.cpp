/*
 * Fills the caller's command table by passing it by reference through the registration functions
 * of the areas, one after another.
 */
#include "lib/commands/commands.h"

namespace tarnwick {

// A new area needs its call here besides its declaration in commands.h; without it, this function
// leaves that area's commands out.
void register_all_commands(CommandTable& t) {
  register_app_commands(t);
  register_window_commands(t);
  register_setting_commands(t);
  register_provider_commands(t);
  register_usage_commands(t);
  register_tool_commands(t);
  register_config_commands(t);
  register_memory_commands(t);
  register_data_commands(t);
  register_template_commands(t);
  register_model_commands(t);
  register_gateway_commands(t);
  register_chat_commands(t);
  register_document_commands(t);
  register_mcp_commands(t);
  register_terminal_commands(t);
  register_skill_commands(t);
  register_market_commands(t);
  register_maintenance_commands(t);
  register_feedback_commands(t);
}

}  // namespace tarnwick
