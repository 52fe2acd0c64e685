// Terminal sessions on real ptys: /bin/sh as the user's shell, fake tools in a
// PATH of the test's own, output read back from the recorded events.
#include "terminal/terminal_sessions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/recording_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tarnwick {
namespace {

using test::eventually;

void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

// The pids of our children that are still processes or zombies.
std::vector<std::string> child_states() {
  std::vector<std::string> out;
  const std::string me = std::to_string(getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "status");
    std::string line, state, ppid;
    while (std::getline(f, line)) {
      if (line.rfind("State:\t", 0) == 0) state = line.substr(7, 1);
      if (line.rfind("PPid:\t", 0) == 0) ppid = line.substr(6);
    }
    if (ppid == me) out.push_back(name + ":" + state);
  }
  return out;
}

// Processes whose command line is `cmd` (arguments joined by spaces).
std::vector<int> pids_running(const std::string& cmd) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends between the listing and the read fails the read
    // (ESRCH): getline takes that as the end, where a stream buffer iterator
    // would throw out of the test.
    std::ifstream f(e.path() / "cmdline");
    std::string line, arg;
    for (bool first = true; std::getline(f, arg, '\0'); first = false)
      line += (first ? "" : " ") + arg;
    if (line == cmd) out.push_back(std::stoi(name));
  }
  return out;
}

// A sleep whose command line is this test process's alone: suites of other
// runs on the machine look for (and kill) their own by the same means.
std::string own_sleep(const std::string& seconds) {
  static const std::string tag = std::to_string(::getpid());
  return "sleep " + seconds + tag;
}

struct Fixture {
  fs::path root = test::make_temp_dir("term");
  fs::path bin = root / "bin";
  fs::path home = root / "home";
  fs::path work = root / "work";
  MapEnv env;
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  std::unique_ptr<TerminalSessions> sessions;

  explicit Fixture(const Clock& clock = system_clock(),
                   std::chrono::milliseconds write_deadline = kTerminalWriteDeadline) {
    fs::create_directories(bin);
    fs::create_directories(home);
    fs::create_directories(work);
    for (const char* tool : {"codex", "claude", "opencode"}) write_script(bin / tool, "exit 0");
    // Present but not executable: not a usable command.
    std::ofstream(bin / "gemini") << "#!/bin/sh\n";
    fs::permissions(bin / "gemini", fs::perms::owner_read | fs::perms::owner_write);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    env.set("HOME", home.string());
    env.set("SHELL", "/bin/sh");
    sessions = std::make_unique<TerminalSessions>(env, clock, write_deadline);
  }

  TerminalEmit emit() {
    std::shared_ptr<test::RecordingApp> a = app;
    return [a](const std::string& e, const ojson& p) { a->emit_event(e, p); };
  }

  // Answers once the shell has shown its first prompt, so what the test types
  // is echoed after it rather than before the shell started.
  Result<std::string> create(const std::string& tool, std::optional<std::string> cwd = {}) {
    auto id = sessions->create(emit(), tool, cwd);
    if (id.ok() && !eventually([&] { return !output(*id).empty(); }))
      ADD_FAILURE() << "no prompt from " << *id;
    return id;
  }

  std::string output(const std::string& id) const {
    std::string out;
    for (const auto& e : app->events_named("terminal_output"))
      if (e.payload.at("session_id") == id) out += e.payload.at("data").get<std::string>();
    return out;
  }

  bool output_has(const std::string& id, const std::string& piece) const {
    return eventually([&] { return output(id).find(piece) != std::string::npos; });
  }

  bool exited(const std::string& id) const {
    return eventually([&] {
      for (const auto& e : app->events_named("terminal_exit"))
        if (e.payload == ojson{{"session_id", id}}) return true;
      return false;
    });
  }

  bool listed(const std::string& id) const {
    for (const auto& r : sessions->list())
      if (r.session_id == id) return true;
    return false;
  }
};

TEST(TerminalSessions, ToolIsCheckedBeforeAnythingStarts) {
  Fixture f;
  // Unknown ids are refused before the PATH is looked at, even with no PATH.
  f.env.unset("PATH");
  for (const char* id : {"qoder-cli", "deepseek-cli", "claude-desktop", "Codex", "", "codex "}) {
    auto r = f.create(id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error(), "未知工具") << id;
  }
  EXPECT_EQ(f.create("codex").error(), "codex 未安装或不在 PATH 中");
  f.env.set("PATH", f.bin.string());
  // The command name, not the display name; a file without execute rights
  // does not count.
  EXPECT_EQ(f.create("gemini-cli").error(), "gemini 未安装或不在 PATH 中");
  EXPECT_EQ(f.create("hermes-agent").error(), "hermes 未安装或不在 PATH 中");
  EXPECT_TRUE(f.sessions->list().empty());
  EXPECT_TRUE(f.app->events().empty());
  EXPECT_TRUE(child_states().empty());
}

TEST(TerminalSessions, StartFailureLeavesNothingBehind) {
  Fixture f;
  auto r = f.create("codex", (f.root / "missing").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "启动失败: No such file or directory (os error 2)");
  r = f.create("codex", f.work.string() + std::string(1, '\0') + "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "启动失败: Invalid argument (os error 22)");
  f.env.set("SHELL", (f.root / "no-shell").string());
  r = f.create("codex", f.work.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "启动失败: No such file or directory (os error 2)");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(f.sessions->list().empty());
  EXPECT_TRUE(f.app->events().empty());
  EXPECT_TRUE(child_states().empty());
}

TEST(TerminalSessions, ShellRunsOnATerminalInTheChosenFolder) {
  Fixture f;
  auto id = f.create("claude-code", f.work.string());
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(f.sessions->write(*id, "echo hi\r").ok());
  // The line discipline turns the view's Enter into a newline and echoes it.
  EXPECT_TRUE(f.output_has(*id, "echo hi\r\nhi\r\n")) << f.output(*id);
  ASSERT_TRUE(f.sessions->write(*id, "echo \"T=$TERM\"; pwd; tty\r").ok());
  EXPECT_TRUE(f.output_has(*id, "T=xterm-256color\r\n" + f.work.string() + "\r\n/dev/pts/"))
      << f.output(*id);
  // Erasing a character being typed removes all of its bytes.
  ASSERT_TRUE(f.sessions->write(*id, "read v; printf '[%s]\\n' \"$v\"\r").ok());
  ASSERT_TRUE(f.sessions
                  ->write(*id,
                          "a中\x7f"
                          "b\r")
                  .ok());
  EXPECT_TRUE(f.output_has(*id, "[ab]\r\n")) << f.output(*id);
  // Empty data writes nothing and is not an error.
  EXPECT_TRUE(f.sessions->write(*id, "").ok());
  auto list = f.sessions->list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(to_json(list[0]).dump(),
            ojson({{"session_id", *id}, {"tool_id", "claude-code"}, {"tool_name", "Claude Code"}})
                .dump());
}

TEST(TerminalSessions, EmptyOrAbsentFolderMeansHome) {
  for (std::optional<std::string> cwd :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    Fixture f;
    auto id = f.create("codex", cwd);
    ASSERT_TRUE(id.ok()) << id.error();
    ASSERT_TRUE(f.sessions->write(*id, "pwd\r").ok());
    EXPECT_TRUE(f.output_has(*id, std::string("\n").append(f.home.string()).append("\r\n")))
        << f.output(*id);
  }
}

TEST(TerminalSessions, OutputIsDecodedAcrossReads) {
  Fixture f;
  auto id = f.create("codex", f.work.string());
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(f.sessions->write(*id, "printf 'x\\377y\\n'\r").ok());
  EXPECT_TRUE(f.output_has(*id, "x\uFFFDy\r\n")) << f.output(*id);

  // A pty read returns at most 4095 bytes, so the first two runs put the
  // boundary inside the character and just before it when the reader finds
  // the whole burst waiting; the long run of three-byte characters is cut by
  // whatever boundaries the timing gives. cat writes each file in one go, and
  // the pause lets the reader drain the echo first.
  const std::string run = [] {
    std::string r;
    for (int i = 0; i < 20000; ++i) r += "中";
    return r;
  }();
  for (const std::string& burst :
       {std::string(4094, 'a') + "中", std::string(4095, 'a') + "中", "a" + run, "ab" + run}) {
    const std::string name = "burst" + std::to_string(burst.size());
    std::ofstream(f.work / name, std::ios::binary) << burst << "END\n";
    const size_t before = f.output(*id).size();
    ASSERT_TRUE(f.sessions->write(*id, "sleep 0.2; cat " + name + "\r").ok());
    EXPECT_TRUE(f.output_has(*id, burst + "END\r\n")) << burst.size();
    EXPECT_EQ(f.output(*id).find("\uFFFD", before), std::string::npos) << burst.size();
  }
}

TEST(TerminalSessions, ExitEndsTheSessionOnce) {
  Fixture f;
  auto id = f.create("opencode", f.work.string());
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(f.sessions->write(*id, "exit\r").ok());
  ASSERT_TRUE(f.exited(*id));
  EXPECT_TRUE(eventually([&] { return !f.listed(*id); }));
  EXPECT_EQ(f.sessions->write(*id, "echo\r").error(), "终端不存在");
  // The shell was reaped, not left as a zombie.
  EXPECT_TRUE(eventually([] { return child_states().empty(); })) << child_states().size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(f.app->events_named("terminal_exit").size(), 1u);
}

TEST(TerminalSessions, CloseKillsAndReapsTheShell) {
  Fixture f;
  auto id = f.create("codex", f.work.string());
  ASSERT_TRUE(id.ok()) << id.error();
  // A shell busy with a foreground job still ends at once.
  const std::string sleeper = own_sleep("31.5");
  ASSERT_TRUE(f.sessions->write(*id, "echo started; " + sleeper + "\r").ok());
  ASSERT_TRUE(f.output_has(*id, "\nstarted\r\n"));
  ASSERT_TRUE(eventually([&] { return pids_running(sleeper).size() == 1; }));
  // Well past the reader's 5 ms pause, so it is waiting for output when the
  // shell dies (a reader still in its pause ends without the event).
  std::this_thread::sleep_for(300ms);
  f.sessions->close(*id);
  EXPECT_FALSE(f.listed(*id));
  EXPECT_EQ(f.sessions->write(*id, "x").error(), "终端不存在");
  f.sessions->close(*id);  // a second close is fine
  f.sessions->close("term_codex_0");
  EXPECT_TRUE(f.exited(*id));
  EXPECT_TRUE(child_states().empty()) << child_states().size();
  // The pty hangs up its foreground job along with the shell.
  EXPECT_TRUE(eventually([&] { return pids_running(sleeper).empty(); }));
}

// A raw-mode shell running `cmd`: one that reads nothing makes a large write
// fill the pty and wait for room that never comes.
std::string start_raw_session(Fixture& f, const std::string& cmd) {
  auto id = f.create("codex", f.work.string());
  if (!id.ok()) {
    ADD_FAILURE() << id.error();
    return {};
  }
  EXPECT_TRUE(f.sessions->write(*id, "stty raw -echo; echo DEAF; " + cmd + "\r").ok());
  // Raw mode: no carriage return is added any more.
  EXPECT_TRUE(f.output_has(*id, "\nDEAF\n")) << f.output(*id);
  return *id;
}

TEST(TerminalSessions, AWriteTheTerminalCannotTakeEnds) {
  const std::string flood(1 << 20, 'x');
  struct KillSleepers {
    ~KillSleepers() {
      for (const std::string& sleeper :
           {own_sleep("1000.25"), own_sleep("1000.5"), own_sleep("1000.75")})
        for (int pid : pids_running(sleeper)) ::kill(pid, SIGKILL);
    }
  } kill_sleepers;
  struct Case {
    const char* what;
    std::chrono::milliseconds deadline;
    std::string deaf_cmd;             // what the shell runs instead of reading
    bool close;                       // close the session while the write waits
    std::vector<std::string> errors;  // either may win the race
  };
  for (const Case& c : {
           // A background job keeps the terminal open, so it never hangs up.
           Case{"closed",
                60s,
                own_sleep("1000.25") + " & exec " + own_sleep("1000.5"),
                true,
                {"终端不存在"}},
           // Every program on it ends: the pty hangs up (or the reader sees
           // the end first and the session is gone).
           Case{"hung up",
                60s,
                "exec sleep 0.5",
                false,
                {"Input/output error (os error 5)", "终端不存在"}},
           Case{"stuck",
                300ms,
                "exec " + own_sleep("1000.75"),
                false,
                {std::string(kTerminalWriteTimeoutText)}},
       }) {
    Fixture f(system_clock(), c.deadline);
    struct Told {
      std::mutex mu;
      std::vector<std::string> lines;
    };
    auto told = std::make_shared<Told>();
    f.sessions->on_writes_abandoned([told](const std::string& id, const std::string& why) {
      std::lock_guard<std::mutex> l(told->mu);
      told->lines.push_back(id + " " + why);
    });
    const std::string id = start_raw_session(f, c.deaf_cmd);
    ASSERT_FALSE(id.empty());
    auto write = std::async(std::launch::async, [&] { return f.sessions->write(id, flood); });
    if (c.close) {
      // Long enough for the write to fill the pty and wait for room.
      ASSERT_EQ(write.wait_for(300ms), std::future_status::timeout) << c.what;
      f.sessions->close(id);
    }
    if (write.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": the write never ended";
      std::quick_exit(1);  // its thread spins on; nothing after it can be trusted
    }
    Status st = write.get();
    ASSERT_FALSE(st.ok()) << c.what;
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), st.error()), c.errors.end())
        << c.what << ": " << st.error();
    // Whatever still waits for the session is told why it will not get there.
    std::lock_guard<std::mutex> l(told->mu);
    if (st.error() == "终端不存在") {
      EXPECT_EQ(told->lines, std::vector<std::string>{id + " 终端不存在"}) << c.what;
    } else if (c.deadline < 1s) {
      EXPECT_EQ(told->lines, std::vector<std::string>{id + " " + st.error()}) << c.what;
    }
  }
}

TEST(TerminalSessions, AWriteToASlowReaderIsNotCutShort) {
  // Far longer to take whole than the deadline (256 reads 20 ms apart), but
  // never still for anything near as long, however loaded the machine.
  Fixture f(system_clock(), 2s);
  const std::string id = start_raw_session(
      f, "while :; do dd bs=4096 count=1 of=/dev/null 2>/dev/null; sleep 0.02; done");
  ASSERT_FALSE(id.empty());
  Status st = f.sessions->write(id, std::string(1 << 20, 'x'));
  EXPECT_TRUE(st.ok()) << st.error();
}

TEST(TerminalSessions, IdsStayDistinctWithinOneMillisecond) {
  FixedClock clock(std::chrono::system_clock::time_point(1'700'000'000'123ms));
  Fixture f(clock);
  auto a = f.create("codex", f.work.string());
  auto b = f.create("codex", f.work.string());
  auto c = f.create("claude-code", f.work.string());
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, "term_codex_1700000000123");
  EXPECT_EQ(*b, "term_codex_1700000000124");
  EXPECT_EQ(*c, "term_claude-code_1700000000123");
  EXPECT_EQ(f.sessions->list().size(), 3u);
  // Ids are not given out again once their session is gone.
  f.sessions->close(*b);
  clock.set(std::chrono::system_clock::time_point(1'700'000'000'124ms));
  auto d = f.create("codex", f.work.string());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "term_codex_1700000000125");
  for (const auto& id : {*a, *c, *d}) {
    ASSERT_TRUE(f.sessions->write(id, "echo \"$0 alive\"\r").ok());
    EXPECT_TRUE(f.output_has(id, "\n/bin/sh alive\r\n")) << id;
  }
}

TEST(TerminalSessions, ConcurrentCreatesAndClosesKeepTheTableWhole) {
  FixedClock clock(std::chrono::system_clock::time_point(5'000ms));
  Fixture f(clock);
  constexpr int kThreads = 8, kEach = 3;
  std::mutex mu;
  std::set<std::string> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto id = f.sessions->create(f.emit(), "codex", f.work.string());
        ASSERT_TRUE(id.ok()) << id.error();
        (void)f.sessions->list();
        std::lock_guard<std::mutex> l(mu);
        ids.insert(*id);
      }
    });
  for (auto& t : threads) t.join();
  threads.clear();
  EXPECT_EQ(ids.size(), size_t{kThreads * kEach});
  EXPECT_EQ(f.sessions->list().size(), size_t{kThreads * kEach});
  for (const auto& id : ids) threads.emplace_back([&f, id] { f.sessions->close(id); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(f.sessions->list().empty());
  EXPECT_TRUE(eventually([] { return child_states().empty(); })) << child_states().size();
}

TEST(TerminalSessions, MillisecondText) {
  using std::chrono::system_clock;
  struct Case {
    system_clock::time_point at;
    const char* text;
  };
  for (const Case& c : {
           Case{system_clock::time_point{}, "0"},
           Case{system_clock::time_point(1'234'567ms + 999us), "1234567"},
           Case{system_clock::time_point(-5s), "0"},
       }) {
    EXPECT_EQ(now_millis_text(FixedClock(c.at)), c.text);
  }
}

}  // namespace
}  // namespace tarnwick
