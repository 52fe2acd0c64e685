// The terminal commands through the dispatcher: argument wiring, replies and
// the events that reach the calling window's handle.
#include "lib/commands/terminal_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <thread>

#include "common/runtime.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"
#include "support/eventually.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tarnwick {
namespace {

using test::Answer;
using test::call;

struct Fixture : test::CommandHarness {
  fs::path root = test::make_temp_dir("termcmd");
  MapEnv env;
  // Declared after env because members are built in declaration order and the constructor takes
  // env.
  TerminalSessions sessions;

  // The deadline is a parameter so that a test can wait out a stuck write in seconds.
  explicit Fixture(std::chrono::milliseconds write_deadline = kTerminalWriteDeadline)
      : sessions(env, system_clock(), write_deadline) {
    fs::create_directories(root / "bin");
    // The temporary stream closes at the end of the statement, so the script is complete before
    // its permissions change. It exists to be found on PATH when a session is created.
    std::ofstream(root / "bin" / "codex") << "#!/bin/sh\n";
    fs::permissions(root / "bin" / "codex", fs::perms::owner_all);
    // The system folders stay on PATH because the tests have the shell run stty, cat and sleep.
    env.set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    // A session created with a null cwd starts here, which the round trip checks through $PWD.
    env.set("HOME", root.string());
    env.set("SHELL", "/bin/sh");
    register_terminal_commands(table, sessions);
    ctx.executor = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  }

  std::string output(const std::string& id) const {
    // Joins the data of the session's events in order, since a piece of text may be split across
    // several of them.
    std::string out;
    for (const auto& e : app->events_named("terminal_output"))
      if (e.payload.at("session_id") == id) out += e.payload.at("data").get<std::string>();
    return out;
  }

  bool output_has(const std::string& id, const std::string& piece) const {
    return test::eventually([&] { return output(id).find(piece) != std::string::npos; });
  }
};

TEST(TerminalCommands, SessionRoundTrip) {
  Fixture f;
  auto created = call(f.ctx, "create_terminal_session", {{"toolId", "codex"}, {"cwd", nullptr}});
  ASSERT_TRUE(created.ok) << created.value;
  ASSERT_TRUE(created.value.is_string());
  const std::string id = created.value;
  EXPECT_EQ(id.rfind("term_codex_", 0), 0u) << id;
  // Typed after the first prompt, so the echo and the answer come in order.
  ASSERT_TRUE(f.output_has(id, " ")) << "no prompt";

  auto wrote = call(f.ctx, "write_terminal", {{"sessionId", id}, {"data", "echo \"in $PWD\"\r"}});
  ASSERT_TRUE(wrote.ok) << wrote.value;
  EXPECT_EQ(wrote.value, nullptr);
  // The echoed command shows $PWD unexpanded, so this text with its leading line break can match
  // only the shell's answer.
  EXPECT_TRUE(f.output_has(id, "\nin " + f.root.string() + "\r\n")) << f.output(id);

  auto listed = call(f.ctx, "list_terminals", json::object());
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.value.dump(),
            R"([{"session_id":")" + id + R"(","tool_id":"codex","tool_name":"Codex CLI"}])");
  // Known or not, a resize answers null.
  for (const std::string& sid : {id, std::string("nope")}) {
    auto resized =
        call(f.ctx, "resize_terminal", {{"sessionId", sid}, {"cols", 132}, {"rows", 40}});
    ASSERT_TRUE(resized.ok) << resized.value;
    EXPECT_EQ(resized.value, nullptr);
  }

  // The second close finds no session and must still answer null.
  for (int i = 0; i < 2; ++i) {
    auto closed = call(f.ctx, "close_terminal", {{"sessionId", id}});
    ASSERT_TRUE(closed.ok) << closed.value;
    EXPECT_EQ(closed.value, nullptr);
  }
  EXPECT_EQ(call(f.ctx, "list_terminals", json::object()).value, json::array());
  auto late = call(f.ctx, "write_terminal", {{"sessionId", id}, {"data", "x"}});
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.value, "终端不存在");
}

// Sends many writes without waiting for replies and checks that a program in the terminal receives
// them in sending order, although pool threads handle them.
TEST(TerminalCommands, WritesReachTheShellInTheOrderTheyWereSent) {
  Fixture f;
  // Wired as in the program: decoding on the asynchronous pool, the operation
  // on the blocking one.
  f.ctx.executor = [](std::function<void()> task) { post_async(std::move(task)); };
  f.ctx.blocking = [](std::function<void()> task) { post_blocking(std::move(task)); };
  auto created = call(f.ctx, "create_terminal_session", {{"toolId", "codex"}});
  ASSERT_TRUE(created.ok) << created.value;
  const std::string id = created.value;
  ASSERT_TRUE(f.output_has(id, " ")) << "no prompt";
  // With echo off and cat running, each line comes back once. The typed command contains GO
  // followed by a backslash, so GO with a real line break appears only once printf has run.
  ASSERT_TRUE(call(f.ctx, "write_terminal",
                   {{"sessionId", id}, {"data", "stty -echo; printf 'GO\\n'; exec cat\n"}})
                  .ok);
  ASSERT_TRUE(f.output_has(id, "GO\r\n")) << f.output(id);

  constexpr int kWrites = 2000;
  struct Tally {
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::promise<void> all;
  };
  // Shared with the reply callbacks, which may still run after a failed assertion has ended the
  // test.
  auto tally = std::make_shared<Tally>();
  for (int i = 0; i < kWrites; ++i) {
    dispatch("write_terminal",
             Payload::from_json({{"sessionId", id}, {"data", std::to_string(i) + "\n"}}), f.ctx,
             ReplyChannel([tally](bool ok, const std::string&) {
               if (!ok) ++tally->failed;
               // The increment hands each reply a different number, so exactly one sees 2000 and
               // the promise is set once.
               if (++tally->answered == kWrites) tally->all.set_value();
             }));
  }
  ASSERT_EQ(tally->all.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(tally->failed.load(), 0);
  // The leading line break makes 1999 match as a whole line and not as the tail of a longer
  // number.
  const std::string last = "\r\n" + std::to_string(kWrites - 1) + "\r\n";
  ASSERT_TRUE(f.output_has(id, last)) << "not every line came back";

  std::string out = f.output(id);
  // Skips the marker's four characters, so parsing begins at the first number.
  out = out.substr(out.find("GO\r\n") + 4);
  std::vector<int> got;
  // Cuts at each line break: for "0\r\n1\r\n" the first round takes [0,1), the next starts at 3
  // and takes the 1. An unfinished tail is left out.
  for (size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2)
    got.push_back(std::stoi(out.substr(at, end - at)));
  std::vector<int> want(kWrites);
  std::iota(want.begin(), want.end(), 0);
  // Comparing whole lists catches lost and doubled lines as well as swapped ones.
  EXPECT_EQ(got, want);
  call(f.ctx, "close_terminal", {{"sessionId", id}});
}

// A write sent without waiting for its answer.
struct Sent {
  // The reply callback holds its own reference, so an answer that comes after this object is gone
  // still has a promise to fill. It is declared before the future that is taken from it.
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();

  Sent(const DispatchContext& ctx, const std::string& id, std::string data) {
    dispatch("write_terminal", Payload::from_json({{"sessionId", id}, {"data", std::move(data)}}),
             ctx, ReplyChannel([p = promise](bool ok, const std::string& text) {
               // With exceptions turned off, text that is not JSON gives a discarded value instead
               // of throwing inside the callback.
               p->set_value({true, ok, text, json::parse(text, nullptr, false)});
             }));
  }

  // The failure text, or "(no answer)" / "(ok)".
  std::string outcome(std::chrono::milliseconds wait = 20s) {
    if (answer.wait_for(wait) != std::future_status::ready) return "(no answer)";
    // Taking the answer empties the future, so the outcome can be read once per write.
    Answer a = answer.get();
    return a.ok ? "(ok)" : a.value.get<std::string>();
  }
};

TEST(TerminalCommands, WritesQueuedForAStuckSessionEndWithIt) {
  // The two cases end the stuck session differently. Closing uses a 60 s deadline so that a
  // timeout cannot be the cause; the other case sets 2 s and does not close until the outcomes are
  // read.
  struct Case {
    const char* what;
    std::chrono::milliseconds deadline;
    bool close;
    std::string why;
  };
  for (const Case& c : {Case{"closed", 60s, true, "终端不存在"},
                        Case{"timed out", 2s, false, std::string(kTerminalWriteTimeoutText)}}) {
    Fixture f(c.deadline);
    f.ctx.executor = [](std::function<void()> task) { post_async(std::move(task)); };
    f.ctx.blocking = [](std::function<void()> task) { post_blocking(std::move(task)); };
    auto created = call(f.ctx, "create_terminal_session", {{"toolId", "codex"}});
    ASSERT_TRUE(created.ok) << created.value;
    const std::string id = created.value;
    ASSERT_TRUE(f.output_has(id, " ")) << "no prompt";
    // Its program reads nothing, so the first large write fills the pty and
    // waits for room that never comes.
    ASSERT_TRUE(
        call(f.ctx, "write_terminal",
             {{"sessionId", id}, {"data", "stty raw -echo; echo DEAF; exec sleep 1000.6\r"}})
            .ok);
    // Raw mode no longer adds a carriage return, hence the bare line breaks. The echoed command
    // has a space before DEAF and so does not match.
    ASSERT_TRUE(f.output_has(id, "\nDEAF\n")) << f.output(id);

    Sent head(f.ctx, id, std::string(1 << 20, 'x'));
    // No answer after 300 ms shows that the 1 MiB write is still in progress, so later writes have
    // to queue behind it.
    ASSERT_EQ(head.answer.wait_for(300ms), std::future_status::timeout) << c.what;
    // Nothing waits yet, so even a large call is taken; the next one that
    // would take the waiting input past its bound is refused at once.
    Sent big(f.ctx, id, std::string(900 << 10, 'y'));
    // 900 KiB already wait, and 200 KiB more would make 1100 KiB. The refused write takes no room,
    // so the small ones below are still accepted.
    Sent over(f.ctx, id, std::string(200 << 10, 'z'));
    EXPECT_EQ(over.outcome(5s), kTerminalQueueFullText) << c.what;
    std::vector<std::unique_ptr<Sent>> keys;
    for (int i = 0; i < 20; ++i) keys.push_back(std::make_unique<Sent>(f.ctx, id, "k"));

    if (c.close) {
      ASSERT_TRUE(call(f.ctx, "close_terminal", {{"sessionId", id}}).ok);
    }
    // The write in progress and those queued behind it must all report the same reason.
    EXPECT_EQ(head.outcome(), c.why) << c.what;
    EXPECT_EQ(big.outcome(), c.why) << c.what;
    for (auto& k : keys) EXPECT_EQ(k->outcome(), c.why) << c.what;
    call(f.ctx, "close_terminal", {{"sessionId", id}});
  }
}

TEST(TerminalCommands, RefusalsAnswerTheirTexts) {
  Fixture f;
  // Tool ids are case-sensitive: codex is known, Codex is not.
  auto unknown = call(f.ctx, "create_terminal_session", {{"toolId", "Codex"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "未知工具");
  auto missing = call(f.ctx, "create_terminal_session", {{"toolId", "gemini-cli"}, {"cwd", ""}});
  EXPECT_FALSE(missing.ok);
  // The message names the program looked for, gemini, and not the tool id gemini-cli.
  EXPECT_EQ(missing.value, "gemini 未安装或不在 PATH 中");
  auto bad_cwd = call(f.ctx, "create_terminal_session",
                      {{"toolId", "codex"}, {"cwd", (f.root / "gone").string()}});
  EXPECT_FALSE(bad_cwd.ok);
  EXPECT_EQ(bad_cwd.value, "启动失败: No such file or directory (os error 2)");
  // Failed creations must not leave any event behind.
  EXPECT_TRUE(f.app->events().empty());

  // The program's own registration serves the process-wide table.
  CommandTable program;
  register_terminal_commands(program);
  // The copy keeps the fixture's window handle but looks commands up in the other table, whose
  // sessions are not the fixture's.
  DispatchContext ctx = f.ctx;
  ctx.table = &program;
  EXPECT_EQ(call(ctx, "create_terminal_session", {{"toolId", "qoder-cli"}}).value, "未知工具");
  EXPECT_EQ(call(ctx, "list_terminals", json::object()).value, json::array());
}

}  // namespace
}  // namespace tarnwick
