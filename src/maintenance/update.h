#pragma once
// Downloading and starting a new version. The download is streamed into a
// new private file under a size cap, checked for completeness and for a detached
// Ed25519 signature ("<url>.sig") before it is made executable and started;
// then the program restarts itself. Progress goes out as payloads of the
// `tarnwick_download_progress` event.
#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/env.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

inline constexpr uint64_t kUpdateMaxBytes = 512ull << 20;

// What the update needs of the desktop; every member may be empty.
struct UpdateHooks {
  std::function<void(const ojson& payload)> emit;
  // Shows a folder to the user (the file manager).
  std::function<Status(const std::string& path)> open_folder;
  // Lets a new copy of the program start as the first one instead of handing
  // its arguments to this one and ending.
  std::function<Status()> release_single_instance;
  // Ends the program through its normal exit path.
  std::function<void(int code)> exit;
};

struct RestartDelays {
  std::chrono::milliseconds before_start{5000};
  std::chrono::milliseconds before_retry{3000};
  std::chrono::milliseconds before_exit{2000};
};

struct UpdateOptions {
  std::string url;
  std::filesystem::path download_dir;
  // Base64 Ed25519 public key; empty: every download fails its check.
  std::string public_key;
  // The program to start again; /proc/self/exe when unset.
  std::optional<std::filesystem::path> exe_path;
  const Clock* clock = nullptr;       // system clock when null
  const FileOps* file_ops = nullptr;  // current_file_ops() when null
  std::ostream* out = nullptr;        // std::cout when null
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  // An installer is tens of MiB; a download past this is refused, announced
  // or not, and nothing of it is kept.
  uint64_t max_bytes = kUpdateMaxBytes;
  RestartDelays delays{};
  std::string ca_file;  // trust anchors in place of the system store (tests)
};

inline constexpr std::string_view kUpdatePublicKeySetting = "update_public_key";
inline constexpr std::string_view kUpdateDownloadDirSetting = "update_download_dir";

// ${XDG_CACHE_HOME:-~/.cache}/tarnwick/updates.
std::optional<std::filesystem::path> default_update_download_dir(const Env& env = process_env());

// The whole update; answers the outcome for the user. When an installer was
// started, a restart thread is left running that ends the program.
Result<std::string> download_and_run_installer(const UpdateOptions& options,
                                               const UpdateHooks& hooks);

// Body of the restart thread: waits, releases the single-instance guard, starts
// `exe` (one retry), waits, then asks the program to exit with 0.
void restart_after_update(const std::filesystem::path& exe, const UpdateHooks& hooks,
                          const RestartDelays& delays, std::ostream* out = nullptr);

}  // namespace tarnwick
