#pragma once
// One registration function per area; each lives in its own file here.
#include "lib/dispatcher.h"

namespace tarnwick {
void register_app_commands(CommandTable& t);       // version, exit, open_url
void register_window_commands(CommandTable& t);    // windows, overlay, capture, window list
void register_store_commands(CommandTable& t);     // settings, providers, tools rows, usage, chat, MCP records, caches, skill log
void register_tool_commands(CommandTable& t);      // detection, npm, versions, launch, conflicts
void register_config_commands(CommandTable& t);    // activation, tools' files, export/import, memory files, templates
void register_model_commands(CommandTable& t);     // model lists, memory summary
void register_gateway_commands(CommandTable& t);   // local gateway
}  // namespace tarnwick
