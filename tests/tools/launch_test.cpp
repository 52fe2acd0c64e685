/*
 * Starts tools through fake terminal programs and checks what reaches them. RecordingTerminal
 * writes down its arguments and one environment variable, which lets the tests compare the exact
 * command line and see where the token travels. Since the terminal runs as a separate process,
 * tests wait for its record before reading it. The final test runs the real launch script inside
 * tmux and reads the screen.
 */
#include "tools/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "process/runner.h"
#include "tools/tool_fixture.h"

namespace tarnwick {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Polls every 20 ms until the file exists or the limit has passed. The steady clock keeps the
// deadline unaffected by changes to the system time.
bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (std::filesystem::exists(p)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Each NUL ends one item, so empty arguments survive: a, NUL, NUL, b, NUL gives "a", "" and "b".
// Text after the last NUL is dropped, which loses nothing here because the recorder ends every
// argument with one.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at = s.find('\0'); at != std::string::npos; at = s.find('\0', start)) {
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

// An emulator that records its argv (NUL-separated) and the token variable,
// then renames the record into place so the test never reads half of it.
struct RecordingTerminal {
  // The system folders stay on PATH because the recording script calls mv. This member must be
  // declared before the two paths, which are built from its root.
  ToolEnv te{true};
  std::filesystem::path argv_file = te.root / "argv";
  std::filesystem::path env_file = te.root / "env";

  RecordingTerminal() {
    // The rename comes last, after the variable has been written, so once argv exists the env file
    // is complete as well. The shell form with a plain dash prints <unset> only for a missing
    // variable; an empty one prints nothing.
    te.tool("recording-term", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                  argv_file.string() +
                                  ".tmp'\n"
                                  "printf '%s' \"${QODER_PERSONAL_ACCESS_TOKEN-<unset>}\" > '" +
                                  env_file.string() + "'\nmv '" + argv_file.string() + ".tmp' '" +
                                  argv_file.string() + "'\n");
  }
  // Call this before reading env_file, since the wait here covers both files. On a timeout the
  // test is marked failed and the list comes back empty.
  std::vector<std::string> argv() const {
    EXPECT_TRUE(wait_for_file(argv_file, 10s));
    return split_nul(read_text(argv_file));
  }
};

TEST(Launch, RecordingTerminalGetsTitleScriptAndValuesAsParameters) {
  RecordingTerminal term;
  term.te.tool("codex", "exit 0\n");
  ASSERT_TRUE(launch_tool("codex", "recording-term", term.te.env).ok());
  // After -c, sh takes the next argument as the script and the one after it as $0. The title, the
  // tool name and the command therefore arrive as $1, $2 and $3 and are never pasted into the
  // script text.
  const std::vector<std::string> want = {"-T",
                                         "Tarnwick - OpenAI Codex CLI",
                                         "-e",
                                         "/bin/sh",
                                         "-c",
                                         launch_script(),
                                         "sh",
                                         "Tarnwick - OpenAI Codex CLI",
                                         "OpenAI Codex CLI",
                                         "codex"};
  EXPECT_EQ(term.argv(), want);
  EXPECT_EQ(read_text(term.env_file), "<unset>");
}

TEST(Launch, QoderTokenTravelsOnlyInTheEnvironment) {
  RecordingTerminal term;
  term.te.tool("qodercli", "exit 0\n");
  write_text(term.te.home / ".qoder/credentials.json",
             R"({"personal_access_token":"tok-s3cret","other":1})");
  ASSERT_TRUE(launch_tool("qoder-cli", "recording-term", term.te.env).ok());
  for (const auto& a : term.argv()) EXPECT_EQ(a.find("tok-s3cret"), std::string::npos) << a;
  EXPECT_EQ(read_text(term.env_file), "tok-s3cret");
}

TEST(Launch, UnusableCredentialsGiveNoToken) {
  for (const char* body : {R"({"personal_access_token":42})", "not json", "[]"}) {
    RecordingTerminal term;
    term.te.tool("qodercli", "exit 0\n");
    write_text(term.te.home / ".qoder/credentials.json", body);
    ASSERT_TRUE(launch_tool("qoder-cli", "recording-term", term.te.env).ok()) << body;
    // Called only for its wait; the arguments themselves do not matter here.
    term.argv();
    EXPECT_EQ(read_text(term.env_file), "<unset>") << body;
  }
  EXPECT_EQ(qoder_access_token(json::parse(R"({"personal_access_token":""})")), "");
}

TEST(Launch, Failures) {
  RecordingTerminal term;
  // claude-desktop and deepseek-cli are ids the tool table knows, yet launching refuses them with
  // the same message as a misspelt id.
  for (const char* id : {"claude-desktop", "deepseek-cli", "Codex", ""})
    EXPECT_EQ(launch_tool(id, "recording-term", term.te.env).error(),
              std::string("未知工具: ") + id);
  EXPECT_EQ(launch_tool("claude-code", "recording-term", term.te.env).error(),
            "claude 未安装或不在 PATH 中，请先安装");
  // With claude now present the launch gets past the tool check, and the missing terminal becomes
  // the cause. The message still names the tool's command.
  term.te.tool("claude", "exit 0\n");
  EXPECT_EQ(launch_tool("claude-code", "no-such-terminal", term.te.env).error(),
            "启动 claude 失败: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(term.argv_file));
}

// One real run: a private tmux server stands in for the terminal window.
TEST(Launch, RealRunInTmuxShowsBannerToolOutputAndPrompt) {
  ToolEnv te{true};
  // The process id in the socket name keeps parallel test runs on separate tmux servers.
  const std::string sock = "tw-launch-" + std::to_string(::getpid());
  te.tool("codex", "echo 'FAKE CODEX RUNNING'\n");
  // shift 3 drops -T, the title and -e, which leaves the command to run as the new session's
  // arguments.
  te.tool("tmux-term",
          "shift 3\nexec tmux -u -L '" + sock + "' new-session -d -s tw -x 120 -y 40 \"$@\"\n");
  te.env.set("SHELL", "/bin/sh");
  struct Server {
    std::string sock;
    // The detached session outlives the launch, so the destructor ends the server even when an
    // assertion leaves the test early.
    ~Server() { (void)run_process({{"tmux", "-L", sock, "kill-server"}}); }
  } server{sock};

  ASSERT_TRUE(launch_tool("codex", "tmux-term", te.env).ok());
  std::string pane;
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end) {
    auto r = run_process({{"tmux", "-u", "-L", sock, "capture-pane", "-p", "-t", "tw"}});
    // A failed capture keeps the last good screen, so the checks below have something to show.
    if (r && r->success()) pane = r->out;
    if (pane.find("按 Enter 关闭") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(pane.find("╔══════════════════════════════════════╗"), std::string::npos) << pane;
  EXPECT_NE(pane.find("Tarnwick CN 正在为您启动 OpenAI Codex CLI"), std::string::npos) << pane;
  EXPECT_NE(pane.find("提示: 按 Ctrl+C 可随时终止程序"), std::string::npos) << pane;
  EXPECT_NE(pane.find("FAKE CODEX RUNNING"), std::string::npos) << pane;
  EXPECT_NE(pane.find("按 Enter 关闭"), std::string::npos) << pane;
  // The closing prompt has to come after the tool's output, which shows that the script waited for
  // the tool to finish.
  EXPECT_LT(pane.find("FAKE CODEX RUNNING"), pane.find("按 Enter 关闭"));
}

}  // namespace
}  // namespace tarnwick
