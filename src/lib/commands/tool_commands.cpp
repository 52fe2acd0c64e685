#include "lib/commands/commands.h"

namespace tarnwick {

void register_tool_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
