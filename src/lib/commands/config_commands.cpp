#include "lib/commands/commands.h"

namespace tarnwick {

void register_config_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
