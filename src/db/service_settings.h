#pragma once
// Addresses of outside services and the credentials that go with them live in
// the settings table, read at call time, so a user (or a test) can point them
// elsewhere with set_setting. The defaults are placeholder hosts: nothing real
// is contacted until the user sets a value.
#include <string>
#include <string_view>

namespace tarnwick {

class Database;

inline constexpr std::string_view kWebBaseUrlKey = "web_base_url";
inline constexpr std::string_view kWebBaseUrlDefault = "https://www.tarnwick.example";
inline constexpr std::string_view kSkillsSearchBaseUrlKey = "skills_search_base_url";
inline constexpr std::string_view kSkillsSearchBaseUrlDefault = "https://skills.tarnwick.example";
// The skills-index upload over SFTP. Host, account, password, remote path and
// the server's host-key fingerprint ("SHA256:" + unpadded base64) have no
// defaults: the upload is refused until every one of them is set.
inline constexpr std::string_view kSkillsUploadHostKey = "skills_upload_host";
inline constexpr std::string_view kSkillsUploadPortKey = "skills_upload_port";
inline constexpr unsigned kSkillsUploadPortDefault = 22;
inline constexpr std::string_view kSkillsUploadUserKey = "skills_upload_user";
inline constexpr std::string_view kSkillsUploadPasswordKey = "skills_upload_password";
inline constexpr std::string_view kSkillsUploadRemotePathKey = "skills_upload_remote_path";
inline constexpr std::string_view kSkillsUploadHostKeyKey = "skills_upload_host_key";
inline constexpr std::string_view kCodeSearchBaseUrlKey = "code_search_base_url";
inline constexpr std::string_view kCodeSearchBaseUrlDefault = "https://code.tarnwick.example";

// The stored value with every trailing "/" dropped; the default when the key has
// no row, the stored value is empty, or the store cannot be read.
std::string service_base_url(Database& db, std::string_view key, std::string_view fallback);

// The stored text, or "" when absent or unreadable.
std::string setting_or_empty(Database& db, std::string_view key);

// Credentials kept in settings: the generic get_setting never answers them.
bool is_secret_setting(std::string_view key);

// Keys that decide where a secret is sent or which code runs: the service
// addresses that carry the feedback account, the upload account and its
// server, the update key and folder. The page changes them only after the
// user confirmed the change natively; this is the one list of them.
bool is_guarded_setting(std::string_view key);

}  // namespace tarnwick
