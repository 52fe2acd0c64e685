#pragma once
// One registration function per area; each lives in its own file here.
#include "lib/dispatcher.h"

namespace tarnwick {
// version, exit, open_url
void register_app_commands(CommandTable& t);
// windows, overlay, capture, window list
void register_window_commands(CommandTable& t);
// get_setting, and set_setting with its question for the guarded keys
void register_setting_commands(CommandTable& t);
// the provider rows: catalogue, keys, addresses, prices, models
void register_provider_commands(CommandTable& t);
// usage figures and alerts
void register_usage_commands(CommandTable& t);
// tool rows, detection and its cache, npm, versions, launch, conflicts
void register_tool_commands(CommandTable& t);
// activation, tools' files, the file readers
void register_config_commands(CommandTable& t);
// memory files of the tools
void register_memory_commands(CommandTable& t);
// export and import of the whole configuration
void register_data_commands(CommandTable& t);
// configuration templates
void register_template_commands(CommandTable& t);
// model lists, memory summary
void register_model_commands(CommandTable& t);
// local gateway
void register_gateway_commands(CommandTable& t);
// chat assistant: sessions, messages, the streamed answer
void register_chat_commands(CommandTable& t);
// document text: parse_binary_file
void register_document_commands(CommandTable& t);
// MCP server records, processes and their entries in the tools' files
void register_mcp_commands(CommandTable& t);
// embedded terminal sessions
void register_terminal_commands(CommandTable& t);
// skill records, the skills folder, archives, the catalogue, the invoke log
void register_skill_commands(CommandTable& t);
// skills market, npm and the client, the index and its upload
void register_market_commands(CommandTable& t);
// version check, update, announcement, session-cache cleanup
void register_maintenance_commands(CommandTable& t);
// feedback posted through the backend
void register_feedback_commands(CommandTable& t);
}  // namespace tarnwick
