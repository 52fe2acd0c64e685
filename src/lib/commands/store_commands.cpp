#include "lib/commands/commands.h"

namespace tarnwick {

void register_store_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
