#pragma once
#include <string>

#include "common/result.h"

namespace tarnwick {

// Hands a URL or path to the desktop's opener (xdg-open). The target is one
// argv entry, never shell text. A failure carries the opener's own message.
Status shell_open(const std::string& target);

}  // namespace tarnwick
