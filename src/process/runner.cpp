#include "process/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/env.h"
#include "common/fs.h"
#include "platform/path_search.h"

extern char** environ;

namespace tarnwick {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // pidfd_open descriptors are always close-on-exec.
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

int waitpid_retry(pid_t pid, int* status, int options) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, options);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<int>(r);
  }
}

// The child's environment: the parent's (or none), then unset, then set.
std::vector<std::string> build_env(const ProcessSpec& spec) {
  std::map<std::string, std::string> vars;
  if (!spec.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
  for (const auto& k : spec.env_unset) vars.erase(k);
  for (const auto& [k, v] : spec.env_set) vars[k] = v;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

struct Pipe {
  int parent = -1;
  int child = -1;
  ~Pipe() {
    close_fd(parent);
    close_fd(child);
  }
};

// Opens a pipe whose parent end is `read_side` (parent reads) or the write end.
Status make_pipe(Pipe& p, bool parent_reads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err(os_error_text(errno));
  if (parent_reads) {
    p.parent = fds[0];
    p.child = fds[1];
  } else {
    p.parent = fds[1];
    p.child = fds[0];
  }
  return {};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  bool ok() const { return ok_ && attr_ok_; }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;

 private:
  bool ok_ = false;
  bool attr_ok_ = false;
};

struct SpawnOptions {
  bool new_session = false;
  const std::string* tty = nullptr;  // opened on 0, 1, 2 after setsid
};

// Starts the child. `child_fds[i]` is the descriptor to place on fd i, -1 for
// /dev/null, -2 to inherit ours. glibc's posix_spawnp runs the exec in a
// vfork-style child and reports an exec failure as its return value, so a
// missing program comes back here as ENOENT rather than as exit status 127.
Result<pid_t> do_spawn(const ProcessSpec& spec, const int child_fds[3], SpawnOptions opts) {
  if (spec.argv.empty() || spec.argv[0].empty()) return Err(os_error_text(ENOENT));
  SpawnSetup s;
  if (!s.ok()) return Err(os_error_text(ENOMEM));
  int rc = 0;
  static const int null_flags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
  if (opts.tty) {
    // glibc runs setsid before the file actions, and a session leader that
    // opens a terminal without O_NOCTTY gets it as its controlling terminal.
    rc = ::posix_spawn_file_actions_addopen(&s.actions_, 0, opts.tty->c_str(), O_RDWR, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&s.actions_, 0, 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&s.actions_, 0, 2);
  }
  for (int i = 0; i < 3 && rc == 0 && !opts.tty; ++i) {
    if (child_fds[i] == -1) {
      rc = ::posix_spawn_file_actions_addopen(&s.actions_, i, "/dev/null", null_flags[i], 0);
    } else if (child_fds[i] >= 0) {
      rc = ::posix_spawn_file_actions_adddup2(&s.actions_, child_fds[i], i);
    }
  }
  // Belt and braces: even a descriptor some library opened without
  // close-on-exec never reaches the child.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&s.actions_, 3);
  if (rc == 0 && spec.cwd) {
    rc = ::posix_spawn_file_actions_addchdir_np(&s.actions_, spec.cwd->c_str());
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (opts.new_session || opts.tty) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (spec.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&s.attr_, 0);
  }
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&s.attr_, &all);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&s.attr_, &none);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&s.attr_, flags);
  if (rc != 0) return Err(os_error_text(rc));

  std::vector<std::string> env = build_env(spec);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argvp;
  argvp.reserve(args.size() + 1);
  for (auto& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);

  // posix_spawnp searches the parent's PATH. When the child gets a PATH of its
  // own, the program is looked up there, as a user who set it would expect.
  std::string program = spec.argv[0];
  bool search_child_path = false;
  if (program.find('/') == std::string::npos) {
    const char* ours = ::getenv("PATH");
    std::optional<std::string> theirs;
    for (const auto& e : env)
      if (e.starts_with("PATH=")) theirs = e.substr(5);
    search_child_path = theirs != (ours ? std::optional<std::string>(ours) : std::nullopt);
    if (search_child_path) {
      MapEnv child_env;
      child_env.set("PATH", theirs.value_or("/bin:/usr/bin"));
      auto found = find_executables(program, child_env);
      if (found.empty())
        return Err(os_error_text(find_file_in_path(program, child_env) ? EACCES : ENOENT));
      program = found.front().string();
    }
  }

  pid_t pid = -1;
  rc =
      search_child_path
          ? ::posix_spawn(&pid, program.c_str(), &s.actions_, &s.attr_, argvp.data(), envp.data())
          : ::posix_spawnp(&pid, program.c_str(), &s.actions_, &s.attr_, argvp.data(), envp.data());
  if (rc != 0) return Err(os_error_text(rc));
  return pid;
}

// Reaps detached children. One thread watches every detached child's pidfd,
// so a long-lived program costs a descriptor rather than a thread.
class Reaper {
 public:
  static Reaper& instance() {
    // Never destroyed: the thread may still be watching at exit.
    static Reaper* r = new Reaper();
    return *r;
  }

  void adopt(pid_t pid, int pidfd) {
    if (pidfd < 0 || wake_ < 0) {
      std::thread([pid] {
        int st;
        waitpid_retry(pid, &st, 0);
      }).detach();
      if (pidfd >= 0) ::close(pidfd);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_.push_back({pid, pidfd});
      if (!started_) {
        started_ = true;
        std::thread([this] { loop(); }).detach();
      }
    }
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

 private:
  struct Entry {
    pid_t pid;
    int pidfd;
  };
  Reaper() { wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

  void loop() {
    std::vector<Entry> watched;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& e : pending_) watched.push_back(e);
        pending_.clear();
      }
      std::vector<pollfd> fds;
      fds.push_back({wake_, POLLIN, 0});
      for (auto& e : watched) fds.push_back({e.pidfd, POLLIN, 0});
      int n = ::poll(fds.data(), fds.size(), -1);
      if (n < 0) continue;
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] auto r = ::read(wake_, &v, sizeof v);
      }
      std::vector<Entry> still;
      for (size_t i = 0; i < watched.size(); ++i) {
        if (fds[i + 1].revents) {
          int st;
          if (waitpid_retry(watched[i].pid, &st, WNOHANG) != 0) {
            ::close(watched[i].pidfd);
            continue;
          }
        }
        still.push_back(watched[i]);
      }
      watched.swap(still);
    }
  }

  std::mutex mu_;
  std::vector<Entry> pending_;
  bool started_ = false;
  int wake_ = -1;
};

}  // namespace

std::optional<int> exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return std::nullopt;
}

std::optional<int> signal_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return WTERMSIG(wait_status);
  return std::nullopt;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_),
      pidfd_(o.pidfd_),
      in_fd_(o.in_fd_),
      out_fd_(o.out_fd_),
      err_fd_(o.err_fd_),
      leads_group_(o.leads_group_),
      status_(o.status_) {
  o.pid_ = o.pidfd_ = o.in_fd_ = o.out_fd_ = o.err_fd_ = -1;
  o.status_.reset();
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = o.pid_;
    pidfd_ = o.pidfd_;
    in_fd_ = o.in_fd_;
    out_fd_ = o.out_fd_;
    err_fd_ = o.err_fd_;
    leads_group_ = o.leads_group_;
    status_ = o.status_;
    o.pid_ = o.pidfd_ = o.in_fd_ = o.out_fd_ = o.err_fd_ = -1;
    o.status_.reset();
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0 && !status_) {
    (void)kill_group(SIGKILL);
    (void)wait();
  }
  close_fd(pidfd_);
  pid_ = -1;
}

void Child::detach() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0 && !status_) {
    Reaper::instance().adopt(pid_, std::exchange(pidfd_, -1));
  }
  close_fd(pidfd_);
  pid_ = -1;
  status_.reset();
}

int Child::take_stdin() { return std::exchange(in_fd_, -1); }
int Child::take_stdout() { return std::exchange(out_fd_, -1); }
int Child::take_stderr() { return std::exchange(err_fd_, -1); }
void Child::close_stdin() { close_fd(in_fd_); }

std::optional<int> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  int r = waitpid_retry(pid_, &st, WNOHANG);
  if (r == pid_) status_ = st;
  return status_;
}

int Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return 0;
  int st = 0;
  if (waitpid_retry(pid_, &st, 0) == pid_) {
    status_ = st;
  } else {
    // Someone else reaped it (SIGCHLD ignored), so its status is lost. Record
    // a status that is neither an exit nor a signal, so it never reads as success.
    status_ = 0x7f;
  }
  return *status_;
}

Status Child::kill(int sig) {
  // Once reaped the pid may belong to someone else; there is nothing to signal.
  if (pid_ <= 0 || status_) return {};
  int rc = -1;
  bool sent = false;
#ifdef SYS_pidfd_send_signal
  if (pidfd_ >= 0) {
    rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0));
    sent = rc == 0 || errno != ENOSYS;
  }
#endif
  if (!sent) rc = ::kill(pid_, sig);
  if (rc != 0 && errno != ESRCH) return Err(os_error_text(errno));
  return {};
}

Status Child::kill_group(int sig) {
  if (pid_ <= 0) return {};
  if (!leads_group_) return kill(sig);
  // The group id outlives its leader while members remain, so this still
  // reaches grandchildren after the leader has been reaped.
  if (::kill(-pid_, sig) != 0 && errno != ESRCH) return Err(os_error_text(errno));
  return {};
}

Result<Child> spawn_child(const ProcessSpec& spec, ChildStdio stdio) {
  if (!stdio.controlling_tty.empty()) {
    const int unused[3] = {-2, -2, -2};
    auto pid = do_spawn(spec, unused, {.tty = &stdio.controlling_tty});
    if (!pid) return Err(pid.error());
    Child c;
    c.pid_ = *pid;
    c.pidfd_ = open_pidfd(*pid);
    c.leads_group_ = true;  // a session leader leads its own group
    return c;
  }
  Pipe pin, pout, perr;
  const StdioMode modes[3] = {stdio.in, stdio.out, stdio.err};
  Pipe* pipes[3] = {&pin, &pout, &perr};
  const int given[3] = {stdio.in_fd, stdio.out_fd, stdio.err_fd};
  int child_fds[3];
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == StdioMode::Fd) {
      if (given[i] < 0) return Err(os_error_text(EBADF));
      child_fds[i] = given[i];
    } else if (modes[i] == StdioMode::Pipe) {
      if (auto st = make_pipe(*pipes[i], i != 0); !st) return Err(st.error());
      child_fds[i] = pipes[i]->child;
    } else {
      child_fds[i] = modes[i] == StdioMode::Null ? -1 : -2;
    }
  }
  auto pid = do_spawn(spec, child_fds, {});
  if (!pid) return Err(pid.error());
  Child c;
  c.pid_ = *pid;
  c.pidfd_ = open_pidfd(*pid);
  c.leads_group_ = spec.new_process_group;
  c.in_fd_ = std::exchange(pin.parent, -1);
  c.out_fd_ = std::exchange(pout.parent, -1);
  c.err_fd_ = std::exchange(perr.parent, -1);
  return c;
}

Result<ProcessResult> run_process(const ProcessSpec& spec,
                                  std::optional<std::chrono::milliseconds> timeout) {
  auto spawned = spawn_child(spec, {StdioMode::Null, StdioMode::Pipe, StdioMode::Pipe});
  if (!spawned) return Err(spawned.error());
  Child& child = *spawned;
  ProcessResult res;
  int fds[2] = {child.stdout_fd(), child.stderr_fd()};
  std::string* sinks[2] = {&res.out, &res.err};
  const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                : std::chrono::steady_clock::time_point{};
  char buf[65536];
  // Both streams are read in the same loop: a child that fills one pipe while
  // we block on the other would otherwise never finish.
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        res.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    int r = ::poll(p, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      (void)child.kill_group(SIGKILL);
      child.wait();
      return Err(os_error_text(e));
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      int i = which[k];
      ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i] = -1;  // the Child still owns and closes it
      }
    }
  }
  if (res.timed_out) (void)child.kill_group(SIGKILL);
  int st = child.wait();
  res.exit_code = exit_code_of(st);
  res.term_signal = signal_of(st);
  return res;
}

Status spawn_detached(const ProcessSpec& spec) {
  const int null_fds[3] = {-1, -1, -1};
  // A session of its own: the program keeps running when our terminal or
  // process group goes away.
  auto pid = do_spawn(spec, null_fds, {.new_session = true});
  if (!pid) return Err(pid.error());
  Reaper::instance().adopt(*pid, open_pidfd(*pid));
  return {};
}

}  // namespace tarnwick
