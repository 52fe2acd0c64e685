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
std::optional<int> run_console_command(const std::vector<std::string>& args, std::ostream& out,
                                       std::ostream& err);

}  // namespace tarnwick
