#pragma once
// The terminal commands against a table of the caller's choosing; the program
// registers them against its own table (register_terminal_commands).
#include "lib/dispatcher.h"
#include "terminal/terminal_sessions.h"

namespace tarnwick {

// How much input may wait for one session behind the write that runs.
inline constexpr size_t kTerminalQueueBytes = size_t{1} << 20;
inline constexpr const char* kTerminalQueueFullText =
    "终端输入积压过多: 等待写入的输入已超过 1 MiB，此次输入被拒绝";

void register_terminal_commands(CommandTable& t, TerminalSessions& sessions);

}  // namespace tarnwick
