#pragma once
#include <string>
#include <string_view>

namespace tarnwick {

// A text quoted for an error message the way the wire form's texts show it:
// quotes and backslashes escaped, \n \r \t \0 by name, other control bytes as
// \u{hex}; other bytes as they are.
std::string debug_quoted(std::string_view s);

}  // namespace tarnwick
