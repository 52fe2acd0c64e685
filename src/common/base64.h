#pragma once
// RFC 4648 standard alphabet with "=" padding and no line breaks.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

std::string base64_encode(std::string_view bytes);
// Strict: padded input only, no white space; anything else is nullopt.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tarnwick
