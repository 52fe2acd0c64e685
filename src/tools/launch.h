#pragma once
// Opens a tool in a terminal window of its own and forgets it.
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

inline constexpr const char* kDefaultTerminalEmulator = "x-terminal-emulator";

// The "personal_access_token" member when it is a JSON string.
std::optional<std::string> qoder_access_token(const json& credentials);

// The script the terminal runs with sh: banner, the tool, a wait for Enter,
// then the user's shell. Its values arrive only as positional parameters
// ($1 title, $2 launch name, $3 command), never inside the script text.
const std::string& launch_script();

// <terminal> -T <title> -e /bin/sh -c <script> sh <title> <launch name> <command>
std::vector<std::string> launch_argv(const std::string& terminal, const std::string& title,
                                     const std::string& launch_name, const std::string& command);

// `terminal` names the emulator program (looked up along env's PATH). Qoder
// CLI's token travels in the emulator's environment only.
Status launch_tool(const std::string& tool_id,
                   const std::string& terminal = kDefaultTerminalEmulator,
                   const Env& env = process_env());

}  // namespace tarnwick
