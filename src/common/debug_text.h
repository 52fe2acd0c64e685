#pragma once
#include <string>
#include <string_view>

namespace tarnwick {

// A text quoted for an error message the way the wire form's texts show it:
// quotes and backslashes escaped, \n \r \t \0 by name, other control bytes as
// \u{hex}; other bytes as they are.
std::string debug_quoted(std::string_view s);

// A floating-point value as the wire form's type errors name it: the shortest
// text that reads back as the same double, never in exponent form, and always
// with a decimal point so that 5.0 does not look like an integer.
std::string float_text(double d);

}  // namespace tarnwick
