#pragma once
// The pieces of a terminal session that are not the runner's: the pty pair
// and the shell that runs on it.
#include <cstdint>
#include <string>

#include "common/env.h"
#include "common/result.h"

namespace tarnwick {

// A pty master (close-on-exec, non-blocking, never our controlling terminal)
// and the path of its slave, unlocked and sized.
struct PtyPair {
  int master = -1;
  std::string slave_path;
};

// Fails with the OS error text. The caller owns `master`.
Result<PtyPair> open_pty(uint16_t cols, uint16_t rows);

// $SHELL when set and not empty, else the user's login shell from the passwd
// entry, else "/bin/sh".
std::string session_shell(const Env& env);

}  // namespace tarnwick
