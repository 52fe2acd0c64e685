#include "lib/commands/commands.h"

namespace tarnwick {

void register_feedback_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
