#include "lib/commands/commands.h"

namespace tarnwick {

void register_skill_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
