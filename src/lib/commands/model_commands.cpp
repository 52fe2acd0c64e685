#include "lib/commands/commands.h"

namespace tarnwick {

void register_model_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
