#pragma once
// Argument decoding on its own, so that a command's row can be checked against
// a payload without running its operation (the table conformance test does).
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "lib/dispatcher.h"

namespace tarnwick {

// Decodes `payload` by `row.params` in order; the first failing parameter
// decides the error text, exactly as a call would be refused.
Result<Args> decode_args(const CommandRow& row, const Payload& payload, const DispatchContext& ctx);

// What the reader says it found, e.g. "integer `5`", "string \"abc\"", "map".
std::string describe_found(const json& value);

// The word an error text uses for a parameter type ("a string", "u16", ...).
std::string expected_word(ParamType type);

}  // namespace tarnwick
