#pragma once
// The terminal commands against a table of the caller's choosing; the program
// registers them against its own table (register_terminal_commands).
#include "lib/dispatcher.h"
#include "terminal/terminal_sessions.h"

namespace tarnwick {

void register_terminal_commands(CommandTable& t, TerminalSessions& sessions);

}  // namespace tarnwick
