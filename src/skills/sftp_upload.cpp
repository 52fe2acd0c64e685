/*
 * Publishes the local skills list to a server over SFTP and then deletes the local copy.
 * upload_skills_json runs the steps in a fixed order: TCP connection, SSH handshake, host key
 * comparison, password login, SFTP session, write to a temporary name, rename. A failing step
 * returns its own error text, and the Connection object closes whatever was opened by then. A
 * process-wide mutex is held throughout, so code that edits the list must take the same mutex to
 * be kept apart from an upload.
 */
#include "skills/sftp_upload.h"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/base64.h"
#include "common/fs.h"
#include "db/service_settings.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// libssh2's global initialisation is not thread-safe, so concurrent first uploads have to pass
// through call_once.
void libssh2_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

// Connects within `limit`; the descriptor is close-on-exec.
Result<int> tcp_connect(const std::string& host, unsigned port, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    // EAI_SYSTEM only says that the reason is in errno; the other codes have their own text from
    // gai_strerror.
    if (rc == EAI_SYSTEM) return Err(os_error_text(errno));
    return Err(gai_strerror(rc));
  }
  // Each failed address overwrites this, so the caller hears about the last one tried, not the
  // first.
  int last_errno = ECONNREFUSED;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      // A non-blocking connect is finished once the socket turns writable, but that holds for
      // failure too. SO_ERROR then tells which it was, zero meaning connected.
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
      if (ready == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err ? -1 : 0;
        // Put into errno so that the shared failure path below picks it up like any other error.
        errno = err;
      } else {
        // A poll that times out returns 0 without setting errno. On a negative result errno
        // already holds poll's own error.
        if (ready == 0) errno = ETIMEDOUT;
        rc = -1;
      }
    }
    if (rc == 0) {
      // libssh2 in blocking mode expects a blocking socket.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      ::freeaddrinfo(found);
      // The caller now owns the descriptor and has to close it.
      return fd;
    }
    // Saved before close, which may change errno.
    last_errno = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return Err(os_error_text(last_errno));
}

// Formats the session's last error as "[code] text". The zero argument leaves the message buffer
// with libssh2, so the text is copied here and must not be freed.
std::string session_error(LIBSSH2_SESSION* s) {
  char* msg = nullptr;
  int len = 0;
  const int code = libssh2_session_last_error(s, &msg, &len, 0);
  return "[" + std::to_string(code) + "] " + std::string(msg ? msg : "", len > 0 ? len : 0);
}

const char* sftp_status_name(unsigned long code) {
  switch (code) {
    case LIBSSH2_FX_OK:
      return "ok";
    case LIBSSH2_FX_EOF:
      return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE:
      return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED:
      return "permission denied";
    case LIBSSH2_FX_FAILURE:
      return "failure";
    case LIBSSH2_FX_BAD_MESSAGE:
      return "bad message";
    case LIBSSH2_FX_NO_CONNECTION:
      return "no connection";
    case LIBSSH2_FX_CONNECTION_LOST:
      return "connection lost";
    case LIBSSH2_FX_OP_UNSUPPORTED:
      return "operation unsupported";
    case LIBSSH2_FX_INVALID_HANDLE:
      return "invalid handle";
    case LIBSSH2_FX_NO_SUCH_PATH:
      return "no such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
      return "file already exists";
    case LIBSSH2_FX_WRITE_PROTECT:
      return "write protect";
    case LIBSSH2_FX_NO_MEDIA:
      return "no media";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
      return "no space on filesystem";
    case LIBSSH2_FX_QUOTA_EXCEEDED:
      return "quota exceeded";
    case LIBSSH2_FX_UNKNOWN_PRINCIPAL:
      return "unknown principal";
    case LIBSSH2_FX_LOCK_CONFLICT:
      return "lock conflict";
    case LIBSSH2_FX_DIR_NOT_EMPTY:
      return "directory not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY:
      return "not a directory";
    case LIBSSH2_FX_INVALID_FILENAME:
      return "invalid filename";
    case LIBSSH2_FX_LINK_LOOP:
      return "link loop";
    default:
      return "unknown sftp error";
  }
}

// An SFTP status reported by the server carries its name; anything else is
// the session's own error.
std::string sftp_error(LIBSSH2_SESSION* s, LIBSSH2_SFTP* sftp) {
  char* msg = nullptr;
  int len = 0;
  const int code = libssh2_session_last_error(s, &msg, &len, 0);
  // For this code the session's message says only that the SFTP layer failed; the server's actual
  // status has to be asked from the SFTP handle.
  if (code == LIBSSH2_ERROR_SFTP_PROTOCOL)
    return "[" + std::to_string(code) + "] " + sftp_status_name(libssh2_sftp_last_error(sftp));
  return "[" + std::to_string(code) + "] " + std::string(msg ? msg : "", len > 0 ? len : 0);
}

// Everything opened so far, closed in the reverse order of opening whatever
// step fails.
struct Connection {
  int fd = -1;
  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_SFTP* sftp = nullptr;
  // The order matters: shutting down SFTP needs the session, and the disconnect message still
  // travels over the socket. Fields left at their defaults mark steps that were never reached.
  ~Connection() {
    if (sftp) libssh2_sftp_shutdown(sftp);
    if (session) {
      libssh2_session_disconnect(session, "done");
      libssh2_session_free(session);
    }
    if (fd >= 0) ::close(fd);
  }
};

Result<UploadSettings> missing(std::string_view key) {
  return Err("上传设置不完整: 请先设置 " + std::string(key));
}

}  // namespace

// A function-local static gives the whole process one mutex, created on first use in a thread-safe
// way.
std::mutex& skills_upload_list_mutex() {
  static std::mutex m;
  return m;
}

std::string sha256_fingerprint(const unsigned char digest[32]) {
  // 32 bytes become 44 base64 characters, the last of them "=". Dropping the padding leaves 43,
  // the form in which OpenSSH prints fingerprints.
  std::string b64 = base64_encode(std::string_view(reinterpret_cast<const char*>(digest), 32));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

// Reads the settings in turn and reports the first one that is missing. Only the port may be left
// empty; it then takes the default.
Result<UploadSettings> read_upload_settings(Database& db) {
  UploadSettings s;
  s.host = setting_or_empty(db, kSkillsUploadHostKey);
  if (s.host.empty()) return missing(kSkillsUploadHostKey);
  const std::string port = setting_or_empty(db, kSkillsUploadPortKey);
  if (!port.empty()) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(port.c_str(), &end, 10);
    // strtoul alone is too lenient: it skips leading blanks and accepts a sign, so the first
    // character must be a digit. "22x" fails because *end is not the terminator, "0" and "65536"
    // fail the range, and a number too large for the type sets errno.
    if (errno || *end || v == 0 || v > 65535 || port.front() < '0' || port.front() > '9')
      return Err("上传设置无效: " + std::string(kSkillsUploadPortKey) + " = " + port);
    s.port = static_cast<unsigned>(v);
  } else {
    s.port = kSkillsUploadPortDefault;
  }
  s.user = setting_or_empty(db, kSkillsUploadUserKey);
  if (s.user.empty()) return missing(kSkillsUploadUserKey);
  s.password = setting_or_empty(db, kSkillsUploadPasswordKey);
  if (s.password.empty()) return missing(kSkillsUploadPasswordKey);
  s.remote_path = setting_or_empty(db, kSkillsUploadRemotePathKey);
  if (s.remote_path.empty()) return missing(kSkillsUploadRemotePathKey);
  s.host_key = setting_or_empty(db, kSkillsUploadHostKeyKey);
  if (s.host_key.empty()) return missing(kSkillsUploadHostKeyKey);
  return s;
}

Result<std::string> upload_skills_json(const fs::path& app_data_dir,
                                       const std::function<Result<UploadSettings>()>& settings,
                                       const UploadLimits& limits) {
  if (app_data_dir.empty()) return Err("获取配置目录失败: unknown path");
  const fs::path local = app_data_dir / std::string(kSkillsUploadFile);
  // An edit that lands while the list is on its way would be deleted with it.
  std::lock_guard lock(skills_upload_list_mutex());
  std::error_code ec;
  // symlink_status looks at the entry itself, without following a link.
  if (fs::symlink_status(local, ec).type() == fs::file_type::not_found || ec)
    return Err("未找到 skills_upload.json，请先添加/删除技能");

  // Asked for only once a list is known to exist, so without one the user hears about the list and
  // not about incomplete settings.
  auto cfg = settings();
  if (!cfg) return Err(cfg.error());

  libssh2_init_once();
  Connection c;
  auto fd = tcp_connect(cfg->host, cfg->port, limits.connect);
  if (!fd) return Err("连接服务器失败: " + fd.error());
  // From here on the destructor of c closes the socket on every return.
  c.fd = *fd;

  c.session = libssh2_session_init();
  // There is no session to ask for an error, hence the fixed text.
  if (!c.session) return Err("创建SSH会话失败: [-6] unable to allocate a session");
  libssh2_session_set_blocking(c.session, 1);
  // Bounds the wait of each blocking libssh2 call, not the upload as a whole.
  libssh2_session_set_timeout(c.session, static_cast<long>(limits.session.count()));
  if (libssh2_session_handshake(c.session, c.fd) != 0)
    return Err("SSH握手失败: " + session_error(c.session));

  const char* digest = libssh2_hostkey_hash(c.session, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (!digest) return Err("SSH握手失败: 无法取得服务器主机密钥指纹");
  const std::string presented = sha256_fingerprint(reinterpret_cast<const unsigned char*>(digest));
  // This has to come before the login, or the password would go to a server whose identity is
  // unproven. The comparison is exact, so the setting must carry the "SHA256:" prefix and no "="
  // padding.
  if (presented != cfg->host_key)
    return Err("SSH握手失败: 服务器主机密钥不匹配 (服务器为 " + presented + "，设置为 " +
               cfg->host_key + ")");

  if (libssh2_userauth_password_ex(c.session, cfg->user.data(),
                                   static_cast<unsigned>(cfg->user.size()), cfg->password.data(),
                                   static_cast<unsigned>(cfg->password.size()), nullptr) != 0)
    return Err("SSH认证失败: " + session_error(c.session));

  c.sftp = libssh2_sftp_init(c.session);
  if (!c.sftp) return Err("创建SFTP失败: " + session_error(c.session));

  auto bytes = read_file_bytes(local);
  if (!bytes) return Err("读取本地文件失败: " + bytes.error());

  // The published file is replaced only by a complete copy: a broken-off
  // transfer leaves the old index served.
  const std::string remote = cfg->remote_path;
  // The suffix keeps the temporary file in the same remote directory as its target, so the rename
  // does not have to move data between folders.
  const std::string temp = remote + ".tmp";
  LIBSSH2_SFTP_HANDLE* h = libssh2_sftp_open_ex(
      c.sftp, temp.data(), static_cast<unsigned>(temp.size()),
      LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
      LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IROTH,
      LIBSSH2_SFTP_OPENFILE);
  if (!h) return Err("创建远程文件失败: " + sftp_error(c.session, c.sftp));
  auto drop_temp = [&] {
    libssh2_sftp_unlink_ex(c.sftp, temp.data(), static_cast<unsigned>(temp.size()));
  };

  size_t done = 0;
  while (done < bytes->size()) {
    // One call may accept fewer bytes than offered, so the loop goes on from done until everything
    // is written.
    const ssize_t n = libssh2_sftp_write(h, bytes->data() + done, bytes->size() - done);
    if (n <= 0) {
      // Taken before the cleanup calls, which talk to the server themselves and could replace the
      // last error.
      const std::string text = sftp_error(c.session, c.sftp);
      libssh2_sftp_close_handle(h);
      drop_temp();
      return Err("上传失败: " + text);
    }
    done += static_cast<size_t>(n);
  }
  // The server reports a failed write of the last bytes only when the file is closed.
  if (libssh2_sftp_close_handle(h) != 0) {
    const std::string text = sftp_error(c.session, c.sftp);
    drop_temp();
    return Err("上传失败: " + text);
  }
  const long rename_flags =
      LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;
  int rc =
      libssh2_sftp_rename_ex(c.sftp, temp.data(), static_cast<unsigned>(temp.size()), remote.data(),
                             static_cast<unsigned>(remote.size()), rename_flags);
  if (rc != 0) {
    // Servers of protocol version 3 refuse to rename over an existing file.
    libssh2_sftp_unlink_ex(c.sftp, remote.data(), static_cast<unsigned>(remote.size()));
    rc = libssh2_sftp_rename_ex(c.sftp, temp.data(), static_cast<unsigned>(temp.size()),
                                remote.data(), static_cast<unsigned>(remote.size()), rename_flags);
  }
  if (rc != 0) {
    const std::string text = sftp_error(c.session, c.sftp);
    drop_temp();
    return Err("上传失败: " + text);
  }
  // Reached only after a successful rename. Every earlier failure returns with the local list
  // still in place, so the upload can be tried again.
  fs::remove(local, ec);
  return std::string("上传成功！");
}

}  // namespace tarnwick
