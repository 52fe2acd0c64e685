#include "lib/commands/commands.h"

namespace tarnwick {

void register_document_commands(CommandTable& t) { (void)t; }

}  // namespace tarnwick
