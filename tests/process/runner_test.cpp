/*
 * Runs real child processes through three ways of starting them: run_process waits and collects
 * the output, spawn_child hands back a Child that the caller reads from, waits for and kills, and
 * spawn_detached starts one that is left to itself. What the results can't show, such as open
 * descriptors, process groups and zombies, is read from /proc or asked of the kernel. Checks that
 * depend on timing are repeated with eventually until they hold. Some tests look at this process's
 * own children or change its signal state, so a test should leave neither behind for the next.
 */
#include "process/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "common/fs.h"
#include "support/eventually.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tarnwick {
namespace {

ProcessSpec sh(const std::string& script) { return ProcessSpec{.argv = {"sh", "-c", script}}; }

std::set<std::string> fds_of(int pid) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    out.insert(e.path().filename().string());
  return out;
}

// 'R', 'S', 'Z', ... or 0 when the process no longer exists.
char state_of(int pid) {
  // The name in parentheses may itself hold spaces or a ')', so the last ')' is the one searched
  // for. In "12 (a) b) S 1" that is the one before S, and the state stands two characters further
  // on.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return 0;
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Our own children as listed in /proc (PPid == us).
std::vector<std::pair<int, std::string>> my_children() {
  std::vector<std::pair<int, std::string>> out;
  const std::string me = std::to_string(getpid());
  // A process can end between the listing and the opening of its status file; ppid then stays
  // empty and the process is left out. A zombie still has its status file, so it is listed, which
  // the zombie test relies on.
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "status");
    std::string line, comm, ppid;
    while (std::getline(f, line)) {
      if (line.rfind("Name:\t", 0) == 0) comm = line.substr(6);
      if (line.rfind("PPid:\t", 0) == 0) ppid = line.substr(6);
    }
    if (ppid == me) out.emplace_back(std::stoi(name), comm);
  }
  return out;
}

using test::eventually;

// The dynamic loader of a just-started child briefly holds its libraries open as
// descriptor 3; a leaked descriptor of ours stays, so wait for the set to settle.
bool only_standard_fds(int pid) {
  return eventually([&] { return fds_of(pid) == std::set<std::string>{"0", "1", "2"}; }, 3s);
}

// Each stream carries 1048576 bytes, far more than a pipe holds by default, so the child blocks in
// writing until someone reads the stream it is on.
TEST(RunProcess, DrainsMegabyteOnBothStreamsInEitherOrder) {
  // A reader that finishes one pipe before the other deadlocks on one of these.
  for (const char* script :
       {"head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2",
        "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o"}) {
    auto r = run_process(sh(script));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->out, std::string(1 << 20, 'o')) << script;
    EXPECT_EQ(r->err, std::string(1 << 20, 'e')) << script;
  }
}

TEST(RunProcess, StdinIsEmpty) {
  auto r = run_process({.argv = {"cat"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "");
}

TEST(RunProcess, StartFailuresAreErrorsWithTheOsText) {
  fs::path dir = test::make_temp_dir("spawn");
  fs::path not_exec = dir / "script";
  std::ofstream(not_exec) << "#!/bin/sh\necho hi\n";
  fs::permissions(not_exec, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  struct Case {
    ProcessSpec spec;
    int err;
  } cases[] = {
      {{.argv = {"tarnwick-no-such-program-xyz"}}, ENOENT},
      {{.argv = {(dir / "missing").string()}}, ENOENT},
      {{.argv = {not_exec.string()}}, EACCES},
      {{.argv = {"true"}, .cwd = dir / "no-such-dir"}, ENOENT},
      {{.argv = {}}, ENOENT},
  };
  for (const auto& c : cases) {
    std::string what = c.spec.argv.empty() ? "<empty>" : c.spec.argv[0];
    // Every spec goes through all three starters, which must report the failure to start as an
    // error of the call itself, rather than as a child that ends at once.
    auto r = run_process(c.spec);
    ASSERT_FALSE(r.ok()) << what;
    EXPECT_EQ(r.error(), os_error_text(c.err)) << what;
    auto child = spawn_child(c.spec, {});
    ASSERT_FALSE(child.ok()) << what;
    EXPECT_EQ(child.error(), os_error_text(c.err));
    auto d = spawn_detached(c.spec);
    ASSERT_FALSE(d.ok()) << what;
    EXPECT_EQ(d.error(), os_error_text(c.err));
  }
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(RunProcess, ReportsExitCodeOrSignal) {
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> sig;
  } cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"exit 255", 255, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    auto r = run_process(sh(c.script));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, c.code) << c.script;
    EXPECT_EQ(r->term_signal, c.sig) << c.script;
    EXPECT_EQ(r->success(), c.code == 0) << c.script;
    EXPECT_FALSE(r->timed_out);
  }
}

TEST(RunProcess, EnvironmentOverlayUnsetAndClear) {
  // The form ${TMPDIR-unset} prints "unset" only when the variable is absent; one that is set but
  // empty would print nothing, so removing is told apart from emptying.
  ProcessSpec s = sh("printf '%s|%s|%s' \"$TARNWICK_A\" \"${TMPDIR-unset}\" \"${HOME-unset}\"");
  s.env_set = {{"TARNWICK_A", "a b=c"}, {"HOME", "/elsewhere"}};
  s.env_unset = {"TMPDIR"};
  auto r = run_process(s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "a b=c|unset|/elsewhere");

  // env prints the whole environment it was given, so any inherited variable would show as another
  // line. The program is still expected to be found, though the child is given no PATH.
  ProcessSpec clear{.argv = {"env"}, .env_set = {{"ONLY", "1"}}, .clear_env = true};
  auto c = run_process(clear);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->out, "ONLY=1\n");
}

TEST(RunProcess, ProgramIsFoundOnTheChildsPath) {
  fs::path dir = test::make_temp_dir("bin");
  fs::path tool = dir / "tarnwick-only-here";
  std::ofstream(tool) << "#!/bin/sh\necho found\n";
  fs::permissions(tool, fs::perms::owner_all);
  ProcessSpec s{.argv = {"tarnwick-only-here"}};
  auto missing = run_process(s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
  // The same name failed just before, so success here shows that the lookup uses the PATH of the
  // spec and not that of this process.
  s.env_set = {{"PATH", dir.string() + ":/usr/bin:/bin"}};
  auto r = run_process(s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "found\n");
}

TEST(RunProcess, RunsInTheGivenFolder) {
  fs::path dir = test::make_temp_dir("cwd with space");
  ProcessSpec s{.argv = {"pwd"}, .cwd = dir};
  auto r = run_process(s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, fs::canonical(dir).string() + "\n");
}

TEST(RunProcess, ChildGetsDefaultSignalsAndEmptyMask) {
  // The test process ignores SIGPIPE (as the program does); block and ignore
  // two more so an inherited disposition or mask would show.
  signal(SIGTERM, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  auto r = run_process({.argv = {"cat", "/proc/self/status"}});
  // Both changes are undone before the first assertion, which would otherwise return from the test
  // and leave the process with SIGTERM ignored and SIGUSR1 blocked.
  pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  signal(SIGTERM, SIG_DFL);
  ASSERT_TRUE(r.ok()) << r.error();
  // The kernel writes each mask as 16 hex digits in which bit n-1 stands for signal n, so SIGTERM,
  // 15, would show as 0x4000. A key that is not found gives all ones, so the check fails instead
  // of passing on missing data.
  auto mask = [&](const std::string& key) {
    auto at = r->out.find(key + ":\t");
    return at == std::string::npos
               ? ~0ull
               : std::stoull(r->out.substr(at + key.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk"), 0u) << r->out;
  // Signals 32 and 33 belong to the C library's threads; its posix_spawn
  // leaves them ignored and no caller can change that.
  EXPECT_EQ(mask("SigIgn") & 0x7fffffffull, 0u) << r->out;
}

TEST(RunProcess, TimeoutKillsTheGroupAndKeepsOutputSoFar) {
  ProcessSpec s = sh("echo started; sleep 30 & sleep 30");
  s.new_process_group = true;
  // Long enough for the first line on a loaded machine; the sleeps outlast it.
  auto r = run_process(s, 5s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->term_signal, SIGKILL);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "started\n");
}

TEST(RunProcess, TimeoutReturnsEvenWhenAGrandchildHoldsThePipes) {
  // Without a group only sh is killed; the background sleep keeps stdout open.
  auto r = run_process(sh("sleep 30 & sleep 30"), 300ms);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->timed_out);
}

TEST(SpawnChild, NoDescriptorOfOursReachesTheChild) {
  // Pipes of another live child, and a descriptor opened without O_CLOEXEC as
  // a careless library might.
  auto other = spawn_child({.argv = {"cat"}}, {StdioMode::Pipe, StdioMode::Pipe, StdioMode::Pipe});
  ASSERT_TRUE(other.ok()) << other.error();
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto c =
      spawn_child({.argv = {"sleep", "30"}}, {StdioMode::Pipe, StdioMode::Pipe, StdioMode::Pipe});
  ::close(leaky);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE(only_standard_fds(c->pid())) << testing::PrintToString(fds_of(c->pid()));
}

TEST(SpawnChild, PipesCarryStdinAndStdout) {
  auto c = spawn_child({.argv = {"cat"}}, {StdioMode::Pipe, StdioMode::Pipe, StdioMode::Null});
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_EQ(::write(c->stdin_fd(), "hello\n", 6), 6);
  // cat copies until its input ends, so without this the read loop below would wait forever.
  c->close_stdin();
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(c->stdout_fd(), buf, sizeof buf)) > 0) out.append(buf, n);
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(exit_code_of(c->wait()), 0);
  EXPECT_EQ(c->stderr_fd(), -1);
}

TEST(SpawnChild, TryWaitThenKill) {
  auto c = spawn_child({.argv = {"sleep", "30"}}, {});
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_FALSE(c->try_wait().has_value());
  ASSERT_TRUE(c->kill(SIGTERM).ok());
  EXPECT_EQ(signal_of(c->wait()), SIGTERM);
  // The status of a reaped child is kept, so try_wait can be asked after wait and gives the same
  // answer.
  EXPECT_EQ(signal_of(*c->try_wait()), SIGTERM);
  // Reaped: the pid may be someone else's now, so this must not signal.
  EXPECT_TRUE(c->kill(SIGKILL).ok());
}

TEST(SpawnChild, DroppingAChildKillsAndReapsIt) {
  int pid;
  {
    auto c = spawn_child({.argv = {"sleep", "30"}}, {});
    ASSERT_TRUE(c.ok()) << c.error();
    pid = c->pid();
    // The move takes the process along and leaves c with pid -1. At the closing brace both objects
    // are destroyed, and only moved has a process to kill and reap.
    Child moved = std::move(*c);
    EXPECT_EQ(c->pid(), -1);
    EXPECT_EQ(moved.pid(), pid);
  }
  // Zero means that the /proc entry is gone; a child that was killed but not waited for would
  // still show 'Z'.
  EXPECT_EQ(state_of(pid), 0);
}

TEST(SpawnChild, GroupKillReachesAGrandchild) {
  // $! is the pid of the background sleep, which is how the test learns of the grandchild. The
  // wait keeps sh alive until the group is killed.
  ProcessSpec s = sh("sleep 60 & echo $!; wait");
  s.new_process_group = true;
  auto c = spawn_child(s, {StdioMode::Null, StdioMode::Pipe, StdioMode::Null});
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(getpgid(c->pid()), c->pid());
  std::string line;
  char ch;
  while (::read(c->stdout_fd(), &ch, 1) == 1 && ch != '\n') line += ch;
  int grandchild = std::stoi(line);
  ASSERT_NE(state_of(grandchild), 0);
  EXPECT_EQ(getpgid(grandchild), c->pid());
  ASSERT_TRUE(c->kill_group(SIGKILL).ok());
  EXPECT_EQ(signal_of(c->wait()), SIGKILL);
  // Orphaned, it is reaped by init; a non-reaping init leaves a zombie, which
  // is still proof that it died.
  EXPECT_TRUE(eventually([&] {
    char st = state_of(grandchild);
    return st == 0 || st == 'Z';
  }));
}

TEST(SpawnChild, ControllingTerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  ChildStdio stdio;
  stdio.controlling_tty = ptsname(master);
  // Field 7 of /proc/self/stat is the controlling terminal; 0 means none.
  auto c =
      spawn_child(sh("test -t 0 && test -t 2 && echo tty=$(cut -d' ' -f7 /proc/self/stat)"), stdio);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(getsid(c->pid()), c->pid());
  std::string out;
  char buf[256];
  // The terminal's output is collected before the child is waited for, so the child can't be held
  // up by a terminal that nobody reads.
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child side is closed
    out.append(buf, n);
  }
  EXPECT_EQ(exit_code_of(c->wait()), 0) << out;
  ASSERT_NE(out.find("tty="), std::string::npos) << out;
  EXPECT_EQ(out.find("tty=0"), std::string::npos) << out;
  ::close(master);
}

TEST(SpawnDetached, LeavesNoZombie) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(spawn_detached(sh("exit 0")).ok());
  // An exited child that nobody has waited for would still be listed with this process as its
  // parent. The list has to be empty altogether, so no other child may be left in this process at
  // that time.
  EXPECT_TRUE(eventually([] { return my_children().empty(); }));
}

TEST(SpawnDetached, HasOnlyNullStdioAndItsOwnSession) {
  auto other = spawn_child({.argv = {"cat"}}, {StdioMode::Pipe, StdioMode::Pipe, StdioMode::Pipe});
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_TRUE(spawn_detached({.argv = {"sleep", "30"}}).ok());
  int pid = -1;
  // The test takes no pid from spawn_detached, so it looks for a child named sleep. Until its exec
  // the child carries another name, hence the repeated look.
  ASSERT_TRUE(eventually([&] {
    for (auto& [p, comm] : my_children())
      if (comm == "sleep") pid = p;
    return pid > 0;
  }));
  EXPECT_TRUE(only_standard_fds(pid)) << testing::PrintToString(fds_of(pid));
  for (const char* fd : {"0", "1", "2"})
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd), "/dev/null");
  EXPECT_EQ(getsid(pid), pid);
  ::kill(pid, SIGKILL);
  // The background reaper collects it; no zombie stays behind.
  EXPECT_TRUE(eventually([&] { return state_of(pid) == 0; }));
}

}  // namespace
}  // namespace tarnwick
