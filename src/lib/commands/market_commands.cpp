#include "lib/commands/commands.h"

namespace tarnwick {

void register_market_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
