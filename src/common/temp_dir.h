#pragma once
// The per-user temporary folder. A shared /tmp lets any user pre-create a
// predictable name, so the folder is checked to be ours and private before use.
#include <filesystem>

#include "common/env.h"

namespace tarnwick {

// $XDG_RUNTIME_DIR/tarnwick, else ${TMPDIR:-/tmp}/tarnwick-<uid>, created 0700.
// A candidate that is a symlink, not a folder, or owned by another user is
// skipped; the last resort is ${XDG_CACHE_HOME:-~/.cache}/tarnwick/tmp. Group and
// other access on a folder we own is removed.
std::filesystem::path per_user_temp_dir(const Env& env = process_env());

}  // namespace tarnwick
