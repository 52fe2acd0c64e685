#include "lib/commands/commands.h"

namespace tarnwick {

void register_app_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
