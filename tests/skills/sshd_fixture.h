/*
 * Runs one real SSH server for as long as an SshdServer object lives. The constructor does the
 * work in order: check what the host offers, make the folders, create the key and read its
 * fingerprint, write the configuration, start the process and wait until it accepts connections.
 * The first failing step records a reason and ends the constructor, so a test looks at skip_reason
 * and then error before it uses the port, fingerprint or folder. The destructor stops the process
 * and removes the upload folder.
 */
#pragma once
// Debian's sshd on 127.0.0.1 for the upload tests: a configuration, an
// ed25519 host key and a log of its own, password login, internal-sftp only,
// and the account that scripts/sftp-test-user creates. Starting it needs root;
// `skip_reason` says why it cannot run here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "process/runner.h"
#include "skills/market_fixture.h"
#include "support/http_standin.h"

namespace tarnwick::test {

inline constexpr const char* kSftpUser = "tarnwick-sftp";
inline constexpr const char* kSftpPassword = "tarnwick-sftp-test-pw";

class SshdServer {
 public:
  SshdServer() {
    if (::geteuid() != 0) {
      skip_ = "the SFTP tests start sshd, which needs root";
      return;
    }
    if (!std::filesystem::exists("/usr/sbin/sshd") ||
        !std::filesystem::exists("/usr/bin/ssh-keygen")) {
      skip_ = "openssh-server is not installed (scripts/setup installs it)";
      return;
    }
    passwd* pw = ::getpwnam(kSftpUser);
    if (!pw) {
      skip_ = std::string("the account ") + kSftpUser + " is missing (run scripts/sftp-test-user)";
      return;
    }
    // getpwnam returns static storage that a later lookup may overwrite, so the ids are copied at
    // once.
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    dir_ = make_temp_dir("sshd");
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/tarnwick-sftp-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      error_ = "no folder for the uploads";
      return;
    }
    // Stored before the chown, so the destructor removes the folder even when that fails.
    remote_dir_ = tmpl;
    if (::chown(remote_dir_.c_str(), uid_, gid_) != 0) {
      error_ = "cannot hand the upload folder to the test account";
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories("/run/sshd", ec);  // sshd's privilege-separation folder

    const auto key = dir_ / "host_key";
    auto gen =
        run_process({{"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}});
    auto fp =
        run_process({{"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", key.string() + ".pub"}});
    if (!gen || !gen->success() || !fp || !fp->success()) {
      error_ = "ssh-keygen failed";
      return;
    }
    // "256 SHA256:… comment (ED25519)"
    const std::string& line = fp->out;
    // Takes the text between the first two spaces. In "256 SHA256:abc host (ED25519)" they stand
    // at 3 and 14, so 10 characters from 4 give "SHA256:abc", prefix included.
    const size_t a = line.find(' ');
    fingerprint_ = line.substr(a + 1, line.find(' ', a + 1) - a - 1);

    port_ = free_port();
    write_text(dir_ / "sshd_config",
               "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                   key.string() + "\nPidFile " + (dir_ / "sshd.pid").string() +
                   "\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                   "PubkeyAuthentication no\nPermitRootLogin no\nAllowUsers " +
                   kSftpUser +
                   "\nStrictModes no\nSubsystem sftp internal-sftp\nForceCommand internal-sftp\n"
                   "LogLevel VERBOSE\n");
    ProcessSpec spec;
    // -D keeps sshd in the foreground; otherwise it would fork away, and child_ would hold a
    // process that has already exited, of no use to try_wait or to the kill in the destructor.
    spec.argv = {"/usr/sbin/sshd",   "-D", "-f", (dir_ / "sshd_config").string(), "-E",
                 log_path().string()};
    auto child = spawn_child(spec, ChildStdio{});
    if (!child) {
      error_ = "sshd did not start: " + child.error();
      return;
    }
    child_ = std::move(*child);
    if (!wait_listening()) error_ = "sshd did not listen: " + read_text(log_path());
  }

  ~SshdServer() {
    // Skips the cases where no server was started. Waiting after the signal makes sure sshd has
    // gone before its upload folder is deleted.
    if (child_.pid() > 0) {
      (void)child_.kill(SIGTERM);
      child_.wait();
    }
    std::error_code ec;
    if (!remote_dir_.empty()) std::filesystem::remove_all(remote_dir_, ec);
  }

  // Set when a prerequisite is missing: the tests skip.
  const std::string& skip_reason() const { return skip_; }
  // Set when everything was there and sshd still could not be started: the tests fail.
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  const std::string& fingerprint() const { return fingerprint_; }
  const std::filesystem::path& remote_dir() const { return remote_dir_; }
  std::filesystem::path log_path() const { return dir_ / "sshd.log"; }
  std::string log() const { return read_text(log_path()); }

 private:
  bool wait_listening() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port_);
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      ::close(fd);
      if (up) return true;
      // An sshd that has exited, for example over a bad configuration, will not come up, so the
      // rest of the 10 seconds is not spent.
      if (child_.try_wait()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Binding with port 0 lets the kernel pick a free one, which getsockname reads back. The socket
  // is closed before returning so that sshd can bind the number.
  static uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
  }

  // At most one of skip_ and error_ is set, since the constructor ends after setting either.
  std::string skip_;
  std::string error_;
  std::filesystem::path dir_;
  std::filesystem::path remote_dir_;
  std::string fingerprint_;
  uint16_t port_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  Child child_;
};

}  // namespace tarnwick::test
