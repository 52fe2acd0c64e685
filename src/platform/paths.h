#pragma once
// The user's folders, read through an Env so tests never call setenv.
#include <filesystem>
#include <optional>
#include <string>

#include "common/env.h"
#include "common/result.h"

namespace tarnwick {

// What the passwd database holds for the real user; a field it leaves out is
// empty. nullopt when there is no entry or it cannot be read.
struct UserEntry {
  std::string home;
  std::string shell;
};
std::optional<UserEntry> user_entry();

// $HOME when set and not empty, else the passwd entry of the real user.
std::optional<std::filesystem::path> home_dir(const Env& env = process_env());
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> roaming_data_dir(const Env& env = process_env());
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> local_data_dir(const Env& env = process_env());

// <roaming_data_dir>/com.tarnwick.cn.app, created 0700 (read access of others
// on an existing one is removed). Fails with "unknown path" when there is no
// roaming folder, with the OS text when the folder cannot be created, and with
// check_own_private's refusal when it is not the user's own.
Result<std::filesystem::path> app_data_dir(const Env& env = process_env());
// The same path without touching the disk.
std::optional<std::filesystem::path> app_data_path(const Env& env = process_env());

// From <roaming_data_dir>/user-dirs.dirs (XDG_DOCUMENTS_DIR="$HOME/Documents");
// ~/Documents and ~/Downloads when the file or the line is missing. An entry
// counts only when it lies in home once its links are resolved, and the answer
// is that resolved folder (the default is resolved too): a caller that
// resolved it again could meet a link swapped in after the check.
std::optional<std::filesystem::path> documents_dir(const Env& env = process_env());
std::optional<std::filesystem::path> downloads_dir(const Env& env = process_env());

}  // namespace tarnwick
