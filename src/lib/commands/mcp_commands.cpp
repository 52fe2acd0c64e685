#include "lib/commands/commands.h"

namespace tarnwick {

void register_mcp_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
