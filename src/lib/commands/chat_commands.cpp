#include "lib/commands/commands.h"

namespace tarnwick {

void register_chat_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
