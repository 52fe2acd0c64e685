#include "lib/commands/commands.h"

namespace tarnwick {

void register_terminal_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
