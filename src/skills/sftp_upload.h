#pragma once
// The upload of the local skills-index edit list over SFTP, in place of the
// published index file.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnwick {

class Database;

inline constexpr std::string_view kSkillsUploadFile = "skills_upload.json";

// Held for each write of the edit list and for a whole upload, so an upload
// never deletes an edit it did not send and two edits never mix in the file.
std::mutex& skills_upload_list_mutex();

struct UploadSettings {
  std::string host;
  unsigned port = 22;
  std::string user;
  std::string password;
  std::string remote_path;
  std::string host_key;  // "SHA256:" + unpadded base64 of the key's SHA-256
};

// The six settings; refused while any of them is unset, so an empty
// fingerprint can never mean "accept any server".
Result<UploadSettings> read_upload_settings(Database& db);

struct UploadLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds session{30000};  // each blocking SSH/SFTP step
};

// The OpenSSH form of a host key's fingerprint.
std::string sha256_fingerprint(const unsigned char digest[32]);

// Sends <app_data>/skills_upload.json to <remote_path>.tmp, closes it, renames
// it over <remote_path>, and only then deletes the local list. The password
// is sent only to a server whose host key has the configured fingerprint.
// `settings` is read only once the local list is known to be there.
Result<std::string> upload_skills_json(const std::filesystem::path& app_data_dir,
                                       const std::function<Result<UploadSettings>()>& settings,
                                       const UploadLimits& limits = {});

}  // namespace tarnwick
