#include "lib/commands/commands.h"

namespace tarnwick {

void register_gateway_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
