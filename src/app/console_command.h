#pragma once
// Work the program does from the console and then ends, without a window and
// without handing anything to a running copy.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick {

// `tarnwick --set-setting KEY=VALUE` stores one setting in the program's own
// store and answers the exit code; any other command line answers none and the
// program starts as usual. The user at the console may set every key, the
// credentials included: nothing of the page is involved.
//
// A credential never comes from the command line, where every account reads it
// in /proc/<pid>/cmdline and the shell keeps it in its history: for those keys
// `tarnwick --set-setting KEY` reads the value as one line from `in_fd`, with
// the echo off while `in_fd` is a terminal, and KEY=VALUE is refused.
std::optional<int> run_console_command(const std::vector<std::string>& args, int in_fd,
                                       std::ostream& out, std::ostream& err);

}  // namespace tarnwick
