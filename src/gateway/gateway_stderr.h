#pragma once
// The gateway's diagnostic lines on standard error.
#include <string_view>

namespace tarnwick {

// Writes one whole line (a line feed is added) to standard error. On a gateway
// loop the lines of one turn are written together, in order, when the turn's
// handlers have run; elsewhere the line is written at once.
void gateway_stderr_line(std::string_view line);

}  // namespace tarnwick
