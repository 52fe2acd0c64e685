#include "lib/commands/commands.h"

namespace tarnwick {

void register_window_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
