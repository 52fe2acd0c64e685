/*
 * Gives one copy of the program a listening socket and lets later copies send it their folder and
 * arguments. Under a file lock, acquire first tries to connect; if that works it sends the
 * message, and if nobody answers it binds the path itself and keeps the descriptor. After a First
 * outcome, listen wraps that descriptor in a Qt server, and accept_pending gathers each peer's
 * bytes until decode_hand_over yields a whole message for the callback. acquire uses plain system
 * calls, so it can run before any event loop exists.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "app/app_setup.h"
#include "common/fs.h"

namespace tarnwick::shell {

namespace {

constexpr char kMagic[] = "TWSI";
constexpr int kReadTimeoutMs = 5000;

// Highest byte first: 258 is written as 00 00 01 02.
void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

bool get_u32(const std::string& in, size_t& pos, uint32_t& v) {
  if (in.size() < pos + 4) return false;
  v = 0;
  // Without the unsigned cast a byte such as 0xFF could be sign-extended and overwrite the higher
  // bits already collected.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[pos + i]);
  pos += 4;
  return true;
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // The terminating zero must fit too, so a path exactly as long as sun_path is refused.
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a peer that has gone away into an error return; otherwise SIGPIPE would
    // end the process. A send may take only part of the data, so the loop continues from `done`.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Held for the whole of acquire(); the kernel drops it if we die.
class LockFile {
 public:
  // The lock belongs to the open file and ends when the destructor closes it. The file itself
  // stays: if it were removed, a newcomer could lock a fresh file at the same path while the old
  // lock was still held.
  explicit LockFile(const std::filesystem::path& p) {
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
      }
  }
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// The argument count precedes the folder and does not include it. Folder "/" with the single
// argument "a" takes 4 + 4 + (4 + 1) + (4 + 1) = 18 bytes.
std::string encode_hand_over(const HandOver& h) {
  std::string out(kMagic, 4);
  put_u32(out, static_cast<uint32_t>(h.args.size()));
  put_u32(out, static_cast<uint32_t>(h.cwd.size()));
  out += h.cwd;
  for (const auto& a : h.args) {
    put_u32(out, static_cast<uint32_t>(a.size()));
    out += a;
  }
  return out;
}

std::optional<HandOver> decode_hand_over(const std::string& bytes, bool* malformed) {
  *malformed = false;
  // Only the bytes received so far are compared: "TW" is merely incomplete, while "TX" is
  // malformed at once.
  const size_t head = std::min<size_t>(bytes.size(), 4);
  if (bytes.compare(0, head, kMagic, head) != 0 || bytes.size() > kMaxHandOverBytes) {
    *malformed = true;
    return std::nullopt;
  }
  if (bytes.size() < 4) return std::nullopt;
  size_t pos = 4;
  uint32_t count = 0, len = 0;
  if (!get_u32(bytes, pos, count)) return std::nullopt;
  // Each argument needs at least its 4-byte length, so more than 65536 / 4 = 16384 of them could
  // never fit in the limit.
  if (count > kMaxHandOverBytes / 4) {
    *malformed = true;
    return std::nullopt;
  }
  HandOver h;
  // Runs count + 1 times, because field 0 is the folder; a count of 0 still reads it.
  for (uint32_t i = 0; i <= count; ++i) {
    if (!get_u32(bytes, pos, len)) return std::nullopt;
    if (len > kMaxHandOverBytes) {
      *malformed = true;
      return std::nullopt;
    }
    // get_u32 leaves pos within the buffer, so this subtraction cannot wrap.
    if (bytes.size() - pos < len) return std::nullopt;
    std::string field = bytes.substr(pos, len);
    pos += len;
    if (i == 0)
      h.cwd = std::move(field);
    else
      h.args.push_back(std::move(field));
  }
  if (pos != bytes.size()) {
    *malformed = true;
    return std::nullopt;
  }
  return h;
}

SingleInstance::SingleInstance(std::filesystem::path dir) {
  const std::string base = std::string(kAppIdentifier) + "-" + std::to_string(::getuid());
  socket_path_ = dir / (base + ".sock");
  lock_path_ = dir / (base + ".lock");
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0 && !server_) ::close(listen_fd_);
  // Only a copy that became First passes this test; the other outcomes leave listen_fd_ at -1, so
  // they never remove the running copy's socket.
  if (server_ || listen_fd_ >= 0) {
    delete server_;
    server_ = nullptr;
    // Only our own socket: a later first copy may have replaced it already,
    // but it cannot while we still listen, and we are the one leaving.
    ::unlink(socket_path_.c_str());
  }
}

SingleInstance::Outcome SingleInstance::acquire(const HandOver& mine, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return Outcome::Unguarded;
  };
  sockaddr_un addr;
  if (!fill_address(socket_path_, addr)) return fail("socket path too long");
  // Held from the connect attempt until listening has begun. Otherwise two copies could both find
  // nobody, and the slower one would unlink the socket the other had just bound.
  LockFile lock(lock_path_);
  if (!lock.ok()) return fail(os_error_text(errno));

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string msg = encode_hand_over(mine);
    if (msg.size() > kMaxHandOverBytes) {
      ::close(fd);
      if (error) *error = "the arguments are too long to hand over";
      return Outcome::HandedOver;
    }
    // Queued in the socket even while the first copy is busy; we do not wait.
    const bool sent = send_all(fd, msg);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    // A failed send still counts as handed over, because a copy does hold the socket; the error
    // text is the only sign of it.
    if (!sent && error) *error = "the running copy did not take the arguments";
    return Outcome::HandedOver;
  }
  // Saved at once, since close() may change errno.
  const int connect_errno = errno;
  ::close(fd);
  // Refused means a socket file without a listener, and ENOENT means no file. Any other error does
  // not show that the path is abandoned, so it is left alone.
  if (connect_errno != ECONNREFUSED && connect_errno != ENOENT)
    return fail(os_error_text(connect_errno));

  // Nobody listens: whatever is at the path is left from a copy that died.
  ::unlink(socket_path_.c_str());
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(os_error_text(errno));
  // The mask makes bind() create the socket file with owner-only access. It is process-wide, so it
  // is restored right after.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound < 0 || ::listen(fd, 16) < 0) {
    const int e = bound < 0 ? bind_errno : errno;
    ::close(fd);
    return fail(os_error_text(e));
  }
  listen_fd_ = fd;
  return Outcome::First;
}

bool SingleInstance::listen(std::function<void(HandOver)> on_message) {
  if (listen_fd_ < 0) return false;
  on_message_ = std::move(on_message);
  server_ = new QLocalServer();
  if (!server_->listen(listen_fd_)) {
    delete server_;
    server_ = nullptr;
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] { accept_pending(); });
  // Connections made before the loop ran are already waiting.
  QTimer::singleShot(0, this, [this] { accept_pending(); });
  return true;
}

void SingleInstance::accept_pending() {
  while (QLocalSocket* sock = server_->nextPendingConnection()) {
    // The folder is private, but a peer of another user is never trusted.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(sock->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                     &len) != 0 ||
        cred.uid != ::getuid()) {
      sock->abort();
      sock->deleteLater();
      continue;
    }
    auto buffer = std::make_shared<std::string>();
    // The closures below are copied into two signal connections, so they share the buffer and this
    // flag by pointer. The flag keeps one message from being delivered twice.
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(sock);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, sock, [sock] { sock->abort(); });
    // Started once and not extended by arriving data, so a peer has five seconds for the whole
    // message.
    timer->start(kReadTimeoutMs);
    auto read = [this, sock, buffer, done] {
      if (*done) return;
      *buffer += sock->readAll().toStdString();
      bool malformed = false;
      auto msg = decode_hand_over(*buffer, &malformed);
      if (malformed) {
        *done = true;
        sock->abort();
        return;
      }
      // Incomplete: the bytes stay in the buffer for the next call.
      if (!msg) return;
      *done = true;
      // May emit disconnected at once, which calls read again; the flag must already be set.
      sock->disconnectFromServer();
      if (on_message_) on_message_(std::move(*msg));
    };
    connect(sock, &QLocalSocket::readyRead, sock, read);
    // The last bytes can arrive together with the close, so they are read before the socket goes.
    connect(sock, &QLocalSocket::disconnected, sock, [sock, read] {
      read();
      sock->deleteLater();
    });
    // Data that arrived before the signals were connected would not be announced again.
    read();
  }
}

}  // namespace tarnwick::shell
