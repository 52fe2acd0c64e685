#pragma once
// Child processes without a shell and without fork() in a threaded program:
// everything goes through posix_spawn, so nothing that is not
// async-signal-safe ever runs between fork and exec. Every descriptor we open
// is close-on-exec and the child closes everything above 2 before exec, so it
// only ever sees the three streams we hand it.
#include <sys/types.h>
#include <chrono>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tarnwick {

struct ProcessSpec {
  // argv[0] is looked up on PATH when it has no slash: the child's PATH when
  // env_set, env_unset or clear_env give it one that differs from ours.
  std::vector<std::string> argv{};
  // Applied on top of the parent's environment (or of an empty one with clear_env).
  std::map<std::string, std::string> env_set{};
  std::vector<std::string> env_unset{};
  bool clear_env = false;
  std::optional<std::filesystem::path> cwd{};
  // The child leads a new process group, so kill_group / a time-out also reaches
  // whatever it starts.
  bool new_process_group = false;
};

struct ProcessResult {
  std::string out{};
  std::string err{};
  std::optional<int> exit_code{};    // set when the child exited
  std::optional<int> term_signal{};  // set when a signal ended it
  bool timed_out = false;            // run_process killed it at its time limit
  bool success() const { return exit_code && *exit_code == 0; }
};

// Runs to completion: stdin is /dev/null, stdout and stderr are drained
// together. A program that cannot be started is an Err with the OS error text
// (for a missing program: "No such file or directory (os error 2)").
// With a timeout the child (its group with new_process_group) is killed with
// SIGKILL when the limit passes; the result then has timed_out set and the
// output read so far.
Result<ProcessResult> run_process(const ProcessSpec& spec,
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Null: /dev/null. Pipe: a new pipe whose other end the Child holds.
// Inherit: our own descriptor. Fd: the descriptor given in ChildStdio (a pty
// slave, a file); the caller keeps owning it.
enum class StdioMode { Null, Pipe, Inherit, Fd };

struct ChildStdio {
  StdioMode in = StdioMode::Null;
  StdioMode out = StdioMode::Null;
  StdioMode err = StdioMode::Null;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  // A terminal device (a pty slave's path). When set, the modes above are
  // ignored: the child starts a new session and opens this device as stdin,
  // stdout and stderr, which makes it the child's controlling terminal, so
  // job control and Ctrl+C work as in any terminal.
  std::string controlling_tty{};
};

// A started child that the caller owns. Dropping a Child that was not waited
// for kills it (its group when it leads one) and reaps it, so no zombie stays.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int pid() const { return pid_; }
  int pidfd() const { return pidfd_; }  // -1 when the kernel has no pidfd_open
  bool leads_group() const { return leads_group_; }

  // Parent ends of the pipes requested in ChildStdio, -1 otherwise. The Child
  // keeps owning them; take_* hands ownership to the caller.
  int stdin_fd() const { return in_fd_; }
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  int take_stdin();
  int take_stdout();
  int take_stderr();
  void close_stdin();

  // The raw wait status (as from waitpid) once the child has ended; nullopt
  // while it still runs. Reaps it.
  std::optional<int> try_wait();
  // Blocks until the child ends and reaps it. Returns the raw wait status.
  int wait();
  // The raw wait status, once reaped.
  std::optional<int> status() const { return status_; }

  Status kill(int sig);
  // Hands a still running child to the background reaper: it keeps running and
  // is reaped when it ends. The Child is empty afterwards.
  void detach();
  // Signals the whole group when the child leads one, else only the child.
  Status kill_group(int sig = SIGKILL);

 private:
  friend Result<Child> spawn_child(const ProcessSpec&, ChildStdio);
  void release();
  int pid_ = -1;
  int pidfd_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool leads_group_ = false;
  std::optional<int> status_;
};

Result<Child> spawn_child(const ProcessSpec& spec, ChildStdio stdio);

// Starts a program and forgets it: stdio on /dev/null, its own session, and
// reaped in the background so it never lingers as a zombie.
Status spawn_detached(const ProcessSpec& spec);

// A pidfd for `pid` (close-on-exec), or -1 where the kernel has none.
int open_pidfd(pid_t pid);

// Helpers for a raw wait status.
std::optional<int> exit_code_of(int wait_status);
std::optional<int> signal_of(int wait_status);

}  // namespace tarnwick
