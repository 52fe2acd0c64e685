#include "lib/commands/commands.h"

namespace tarnwick {

void register_maintenance_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
