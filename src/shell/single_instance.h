#pragma once
// One running copy per user. The first copy listens on a local socket in the
// per-user temporary folder (0700, owner checked); a later copy connects,
// sends its working folder and arguments, and ends without waiting for an
// answer, so it never hangs on a first copy that is busy. A lock file makes
// two copies started at once agree on which one is first, and a socket left by
// a copy that was killed is noticed (nobody answers on it) and replaced.
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace tarnwick::shell {

// Bigger messages are refused by the first copy and never sent by a second.
inline constexpr size_t kMaxHandOverBytes = 64 * 1024;

struct HandOver {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// The wire form: "TWSI", then the working folder and each argument as a
// 32-bit big-endian length and the bytes; nothing is decoded, so any bytes
// pass through unchanged.
std::string encode_hand_over(const HandOver& h);
// Nothing while the bytes are incomplete or when they are malformed; `malformed`
// tells which.
std::optional<HandOver> decode_hand_over(const std::string& bytes, bool* malformed);

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    First,       // this copy runs; call listen() once the application exists
    HandedOver,  // another copy has the arguments; end with 0
    Unguarded,   // the guard could not be set up; run anyway
  };

  // The socket and lock file live in `dir`, named from the identifier and the uid.
  explicit SingleInstance(std::filesystem::path dir);
  ~SingleInstance() override;

  Outcome acquire(const HandOver& mine, std::string* error = nullptr);
  // Starts accepting hand-overs; each complete one is passed to `on_message`
  // on the thread this object lives on.
  bool listen(std::function<void(HandOver)> on_message);

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  void accept_pending();

  std::filesystem::path socket_path_;
  std::filesystem::path lock_path_;
  int listen_fd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<void(HandOver)> on_message_;
};

}  // namespace tarnwick::shell
