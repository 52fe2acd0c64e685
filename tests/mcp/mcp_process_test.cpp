// MCP server processes: node running npx-cli.js, for real. A stand-in
// npx-cli.js records exactly what node was given; the real one (offline, with
// the sandbox's private cache) shows the whole chain, npm exec -> sh -> server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>

#include "common/json.h"
#include "db/mcp.h"
#include "db/settings.h"
#include "mcp/mcp_fixture.h"
#include "mcp/mcp_processes.h"
#include "mcp/mcp_servers.h"
#include "process/runner.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

// Writes {argv, pid} to <FAKE_NPX_DIR>/<command>.json; stays up unless an
// argument says "exit".
constexpr const char* kFakeNpx = R"(const fs = require('fs');
const dir = process.env.FAKE_NPX_DIR;
const tmp = dir + '/.' + process.pid;
fs.writeFileSync(tmp, JSON.stringify({argv: process.argv.slice(1), pid: process.pid}));
fs.renameSync(tmp, dir + '/' + process.argv[3] + '.json');
if (process.argv.includes('exit')) process.exit(0);
setInterval(() => {}, 1000);
)";

// The real server behind npm exec. "exit" ends it at once; "stubborn" makes it
// ignore SIGTERM, as a server busy shutting down would.
constexpr const char* kServer = R"(const fs = require('fs');
const out = process.argv[2];
if (process.argv.includes('stubborn')) process.on('SIGTERM', () => {});
fs.writeFileSync(out + '.tmp', JSON.stringify({argv: process.argv.slice(2), pid: process.pid, ppid: process.ppid}));
fs.renameSync(out + '.tmp', out);
if (process.argv.includes('exit')) process.exit(0);
setInterval(() => {}, 1000);
)";

// Tests start servers through one of two launches: fake_ runs the recording script, real_ the
// installed npm. Each then compares three views of a server: the pid the child wrote down itself,
// the pid in the database row, and the pid in mcp_processes(). That table is shared by the whole
// test program, not owned by the fixture.
class McpProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    spit(dir_ / "npx-cli.js", kFakeNpx);
    spit(dir_ / "server.js", kServer);
    // The script's path is given as the setting with no locations to search, so these tests do not
    // depend on where npm is installed.
    fake_.npx = {(dir_ / "npx-cli.js").string(), {}, &process_env()};
    fake_.child_env = {{"FAKE_NPX_DIR", dir_.string()}};
    auto real = find_npx_cli({"", default_npx_locations(), &process_env()});
    // A fatal failure in SetUp skips the test body, so no test runs with real_ half filled.
    ASSERT_TRUE(real.ok()) << "npm is not installed where expected";
    real_.npx = {*real, {}, &process_env()};
    // These variables keep npm off the network and turn off its funding notes and audit requests.
    real_.child_env = {{"npm_config_offline", "true"},
                       {"npm_config_fund", "false"},
                       {"npm_config_audit", "false"}};
  }
  // Children left in the shared table would run on into the next test and break its checks that
  // the table is empty.
  void TearDown() override { (void)stop_running_mcp_processes({}); }

  // The command doubles as the record's file name, so tests running several servers give them
  // distinct commands. The script renames its file into place, so a file that exists is complete
  // and can be parsed at once.
  json recorded(const std::string& command) {
    auto text = wait_for_file(dir_ / (command + ".json"));
    EXPECT_TRUE(text) << command << " never started";
    return text ? json::parse(*text) : json();
  }

  // Node takes the first element as its script, and the script takes the second as its output
  // path. With "srv.out" and {"exit"} the list is [dir/server.js, dir/srv.out, "exit"], and the
  // server records the last two as its argv.
  std::string server_args(const std::string& out, std::vector<std::string> extra) {
    json a = json::array({(dir_ / "server.js").string(), (dir_ / out).string()});
    for (auto& e : extra) a.push_back(e);
    return a.dump();
  }

  fs::path dir_ = make_temp_dir("mcp-proc");
  McpStore store_;
  Database& db_ = *store_.db;
  McpLaunch fake_;
  McpLaunch real_;
};

TEST_F(McpProcesses, NodeGetsNpxYesCommandAndArgsUnchanged) {
  store_.add("everart", "EverArt", "stdio", "npx", R"(["-y", "everart", "%USERPROFILE%"])");
  auto r = start_mcp_server(db_, "everart", fake_);
  ASSERT_TRUE(r.ok()) << r.error();
  json rec = recorded("npx");
  // The order is script, "--yes", command, then the stored arguments. The user's own "-y" is kept
  // after the command, and the percent sign text must arrive unexpanded.
  EXPECT_EQ(rec["argv"],
            json::array({fake_.npx.setting, "--yes", "npx", "-y", "everart", "%USERPROFILE%"}));
  uint32_t pid = rec["pid"].get<uint32_t>();
  EXPECT_EQ(*r, "✅ EverArt 已启动 (PID " + std::to_string(pid) + ")");
  McpServer row = store_.row("everart");
  EXPECT_EQ(row.pid, pid);
  EXPECT_TRUE(row.running);
  EXPECT_EQ(mcp_processes().pid_of("everart"), pid);
  // The child leads its own process group, so its pid is also the group id. Stopping a whole tree
  // through one signal to the group relies on this.
  EXPECT_EQ(::getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
}

TEST_F(McpProcesses, NpxPathFromTheSettingsAndASecondStart) {
  // The script's path is stored in the database, and the launch below does not carry it, so
  // finding the script shows that the stored setting was used.
  ASSERT_TRUE(set_setting(db_, kNpxCliPathSetting, fake_.npx.setting).ok());
  McpLaunch from_store;
  from_store.npx = {"", {}, &process_env()};
  from_store.child_env = fake_.child_env;
  store_.add("s", "S", "stdio", "cmd-s");
  ASSERT_TRUE(start_mcp_server(db_, "s", from_store).ok());
  json first = recorded("cmd-s");
  EXPECT_EQ(first["argv"][0], fake_.npx.setting);
  uint32_t one = first["pid"].get<uint32_t>();

  // A start of a running server starts another process and tracks that one.
  fs::remove(dir_ / "cmd-s.json");
  auto r = start_mcp_server(db_, "s", from_store);
  ASSERT_TRUE(r.ok()) << r.error();
  // The first record was deleted before the second start; otherwise this would read the old file
  // and get the first pid again.
  uint32_t two = recorded("cmd-s")["pid"].get<uint32_t>();
  EXPECT_NE(one, two);
  EXPECT_EQ(*r, "✅ S 已启动 (PID " + std::to_string(two) + ")");
  EXPECT_EQ(store_.row("s").pid, two);
  EXPECT_EQ(mcp_processes().pid_of("s"), two);
  // The first process is no longer tracked, so TearDown would not reach it. The test therefore
  // kills its group by hand.
  EXPECT_TRUE(process_running(one));
  ::kill(-static_cast<pid_t>(one), SIGKILL);
}

TEST_F(McpProcesses, StartRefusals) {
  store_.add("remote", "Remote", "sse", std::nullopt, std::nullopt, "http://127.0.0.1:9/sse");
  // The transport is compared by exact case, so this one is refused just like a remote server.
  store_.add("upper", "Upper", "STDIO", "npx");
  store_.add("nocmd", "NoCmd", "stdio", std::nullopt);
  // This is valid JSON, but its elements are numbers, so it does not count as a list of arguments.
  store_.add("bad-args", "BadArgs", "stdio", "bad", "[1, 2]");
  store_.add("empty", "Empty", "stdio", "");
  struct Case {
    std::string id;
    std::string expected;
  } cases[] = {
      {"ghost", "MCP 服务器 ghost 不存在"},
      {"remote", "仅支持 stdio 类型的 MCP 服务器"},
      {"upper", "仅支持 stdio 类型的 MCP 服务器"},
      {"nocmd", "缺少命令"},
  };
  for (const auto& c : cases) {
    auto r = start_mcp_server(db_, c.id, fake_);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.expected) << c.id;
  }
  // Arguments that are not a list of texts start the server with none; an
  // empty command still reaches node, as an empty argument.
  ASSERT_TRUE(start_mcp_server(db_, "bad-args", fake_).ok());
  // The argv ends at the command: neither 1 nor 2 was turned into text.
  EXPECT_EQ(recorded("bad")["argv"], json::array({fake_.npx.setting, "--yes", "bad"}));
  ASSERT_TRUE(start_mcp_server(db_, "empty", fake_).ok());
  EXPECT_EQ(recorded("")["argv"], json::array({fake_.npx.setting, "--yes", ""}));
}

TEST_F(McpProcesses, WithoutNodeOrNpx) {
  store_.add("a", "A", "stdio", "npx", R"(["x"])");
  fs::create_directories(dir_ / "empty-bin");
  McpLaunch no_node = fake_;
  // The script is still found, but the child's PATH leads to an empty folder, so the launch fails
  // when node itself is looked up.
  no_node.child_env["PATH"] = (dir_ / "empty-bin").string();
  auto r = start_mcp_server(db_, "a", no_node);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "启动失败: 启动失败: No such file or directory (os error 2)");
  auto all = start_all_mcp(db_, no_node);
  // A server that fails to start is a line in the report and the call still succeeds. A missing
  // npx, tested below, stops every server and fails the call as a whole.
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, "❌ 失败: A: 启动失败: No such file or directory (os error 2)");

  // This PATH belongs to the lookup of npx, not to the child: the failure now comes before any
  // process is spawned.
  MapEnv path_without_node({{"PATH", (dir_ / "empty-bin").string()}});
  McpLaunch no_npx;
  no_npx.npx = {"", {}, &path_without_node};
  r = start_mcp_server(db_, "a", no_npx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string("启动失败: ") + kNpxNotFoundText);
  all = start_all_mcp(db_, no_npx);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error(), std::string("❌ npx 不可用 (") + kNpxNotFoundText + ")");
  // None of the failed starts may leave an entry behind.
  EXPECT_TRUE(mcp_processes().empty());
}

TEST_F(McpProcesses, RealNpxChainStopEndsTheWholeTree) {
  // The argument with a space and the one with percent signs must pass through npm's shell intact.
  // "stubborn" makes the server ignore SIGTERM, so a polite request alone cannot end it.
  store_.add("srv", "Server", "stdio", "node",
             server_args("srv.out", {"%USERPROFILE%", "a b", "stubborn"}));
  auto r = start_mcp_server(db_, "srv", real_);
  ASSERT_TRUE(r.ok()) << r.error();
  uint32_t leader = *mcp_processes().pid_of("srv");
  // The leader's pid is known as soon as the start returns, but the server runs later, once npm
  // has launched its shell. Its file is the sign that the whole chain is up.
  auto text = wait_for_file(dir_ / "srv.out");
  ASSERT_TRUE(text) << "the server never ran";
  json rec = json::parse(*text);
  EXPECT_EQ(rec["argv"],
            json::array({(dir_ / "srv.out").string(), "%USERPROFILE%", "a b", "stubborn"}));
  long server = rec["pid"].get<long>(), shell = rec["ppid"].get<long>();
  // The server's parent is not the leader, so there are at least three processes in a row: leader,
  // shell, server. Without this check the test could pass on a shorter chain.
  ASSERT_NE(shell, static_cast<long>(leader)) << "expected npm to start the server under sh";
  // The server is no direct child of the leader yet shares its group, which is how a stop can
  // reach it.
  EXPECT_EQ(::getpgid(static_cast<pid_t>(server)), static_cast<pid_t>(leader));

  auto stopped = stop_mcp_server(db_, "srv", real_);
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(*stopped, "✅ 已停止 (PID " + std::to_string(leader) + ")");
  // The wait is short because the stop is expected to return after the tree has ended, not just
  // after signalling it.
  EXPECT_TRUE(wait_not_running(server, 1s)) << "the server outlived its stop";
  EXPECT_TRUE(wait_not_running(shell, 1s));
  EXPECT_TRUE(wait_not_running(leader, 1s));
  EXPECT_FALSE(group_has_live_members(static_cast<int>(leader)));
  McpServer row = store_.row("srv");
  EXPECT_EQ(row.pid, std::nullopt);
  EXPECT_FALSE(row.running);

  // Started again it is a new process; stopped again it goes.
  ASSERT_TRUE(start_mcp_server(db_, "srv", real_).ok());
  uint32_t again = *mcp_processes().pid_of("srv");
  EXPECT_NE(again, leader);
  ASSERT_TRUE(stop_mcp_server(db_, "srv", real_).ok());
  EXPECT_FALSE(group_has_live_members(static_cast<int>(again)));
  // The previous stop cleared the recorded pid, so there is nothing left to act on and the call
  // fails.
  auto none = stop_mcp_server(db_, "srv", real_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "进程未运行或 PID 未记录");
}

TEST_F(McpProcesses, ServerThatEndedByItselfIsReportedAsExited) {
  store_.add("srv", "Server", "stdio", "node", server_args("srv.out", {"exit"}));
  ASSERT_TRUE(start_mcp_server(db_, "srv", real_).ok());
  uint32_t leader = *mcp_processes().pid_of("srv");
  ASSERT_TRUE(wait_for_file(dir_ / "srv.out"));
  // npm exec ends with its server and is reaped, leaving no zombie behind.
  ASSERT_TRUE(wait_reaped(leader));
  // The row still says running: the child's end alone does not update the database. The stop below
  // clears the flag.
  EXPECT_TRUE(store_.row("srv").running);
  auto r = stop_mcp_server(db_, "srv", real_);
  ASSERT_TRUE(r.ok()) << r.error();
  // The suffix tells a process that had already ended from one that the stop had to end.
  EXPECT_EQ(*r, "✅ 已停止 (PID " + std::to_string(leader) + " 已退出)");
  EXPECT_FALSE(store_.row("srv").running);
}

TEST_F(McpProcesses, PidLeftByAnEarlierRunIsStoppedOnlyWhenItIsOurs) {
  // An npx chain we no longer track, as after a restart of the program.
  store_.add("old", "Old", "stdio", "node", server_args("old.out", {}));
  ASSERT_TRUE(start_mcp_server(db_, "old", real_).ok());
  uint32_t leader = *mcp_processes().pid_of("old");
  auto text = wait_for_file(dir_ / "old.out");
  ASSERT_TRUE(text);
  // Waiting for the server's own pid before the entry is dropped ensures that the full chain
  // exists when the stop has to find it.
  long server = json::parse(*text)["pid"].get<long>();
  (void)mcp_processes().take("old");
  // With the table entry taken out, the pid in the row is all that is left to go by, and the
  // process must be recognised as an npx chain before it is signalled.
  auto r = stop_mcp_server(db_, "old", real_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "✅ 已停止 (PID " + std::to_string(leader) + ")");
  EXPECT_TRUE(wait_not_running(server, 1s));

  // Processes that merely hold a recorded pid are never signalled.
  auto sleeper = spawn_child({.argv = {"sleep", "30"}, .new_process_group = true}, {});
  auto plain_node = spawn_child(
      {.argv = {"node", "-e", "setInterval(() => {}, 1000)"}, .new_process_group = true}, {});
  ASSERT_TRUE(sleeper.ok() && plain_node.ok());
  std::this_thread::sleep_for(200ms);  // let node replace its loader
  // The last four are pid 1, the test itself, and two values with a special meaning to kill: 0
  // addresses the caller's own group, and INT_MAX + 1, 2147483648, turns into -2147483648 as a
  // pid_t.
  const uint32_t pids[] = {static_cast<uint32_t>(sleeper->pid()),
                           static_cast<uint32_t>(plain_node->pid()),
                           1,
                           static_cast<uint32_t>(::getpid()),
                           0,
                           static_cast<uint32_t>(INT_MAX) + 1};
  store_.add("other", "Other", "stdio", "node");
  for (uint32_t pid : pids) {
    // The row is edited directly to claim a process that this server never started.
    exec(db_, "UPDATE mcp_servers SET pid = " + std::to_string(pid) +
                  ", running = 1 WHERE id = 'other'");
    auto st = stop_mcp_server(db_, "other", real_);
    ASSERT_TRUE(st.ok()) << st.error();
    // Each foreign pid is reported as exited, even where that process is alive, and the row can
    // then be reused for the next value.
    EXPECT_EQ(*st, "✅ 已停止 (PID " + std::to_string(pid) + " 已退出)");
  }
  // No exit status to collect means both children are still running after the stops.
  EXPECT_FALSE(sleeper->try_wait());
  EXPECT_FALSE(plain_node->try_wait());
}

// Of the six servers, A and B start, C fails for want of a command, and the others do not appear
// in the report: D is passed over, E is remote and F is disabled.
TEST_F(McpProcesses, StartAllAndStopAllReports) {
  store_.add("a", "A", "stdio", "cmd-a");
  store_.add("b", "B", "stdio", "cmd-b", R"(["exit"])");
  store_.add("c", "C", "stdio", std::nullopt);
  store_.add("d", "D", "stdio", "");
  store_.add("e", "E", "sse", "cmd-e");
  store_.add("f", "F", "stdio", "cmd-f");
  exec(db_, "UPDATE mcp_servers SET enabled = 0 WHERE id = 'f'");

  auto r = start_all_mcp(db_, fake_);
  ASSERT_TRUE(r.ok()) << r.error();
  uint32_t a = recorded("cmd-a")["pid"].get<uint32_t>();
  uint32_t b = recorded("cmd-b")["pid"].get<uint32_t>();
  // Servers are listed in the order they were added, successes on the first line and failures on
  // the second.
  EXPECT_EQ(*r, "✅ 启动: A (PID " + std::to_string(a) + "), B (PID " + std::to_string(b) +
                    ")\n❌ 失败: C: 缺少命令");
  EXPECT_FALSE(fs::exists(dir_ / ".json")) << "an empty command is passed over";
  EXPECT_FALSE(fs::exists(dir_ / "cmd-e.json"));
  EXPECT_FALSE(fs::exists(dir_ / "cmd-f.json"));
  EXPECT_EQ(store_.row("a").pid, a);
  EXPECT_EQ(store_.row("b").pid, b);
  EXPECT_EQ(store_.row("c").pid, std::nullopt);

  // A second start-all first ends what runs, then starts anew.
  ASSERT_TRUE(wait_reaped(b));
  fs::remove(dir_ / "cmd-a.json");
  fs::remove(dir_ / "cmd-b.json");
  r = start_all_mcp(db_, fake_);
  ASSERT_TRUE(r.ok());
  // The old records were removed before this start, so this pid can come only from the new
  // process.
  uint32_t a2 = recorded("cmd-a")["pid"].get<uint32_t>();
  EXPECT_TRUE(wait_not_running(a, 1s));
  EXPECT_NE(a2, a);
  uint32_t b2 = recorded("cmd-b")["pid"].get<uint32_t>();
  // B must be gone before the stop below, or the report could show it with a pid instead of as
  // exited.
  ASSERT_TRUE(wait_reaped(b2));

  // C never had a pid, so it is not mentioned.
  EXPECT_EQ(stop_all_mcp(db_, fake_),
            "⏹ 已停止: A (PID " + std::to_string(a2) + "), B (已退出)");
  EXPECT_TRUE(wait_not_running(a2, 1s));
  // Stopping all also switches the servers off, as the enabled count shows. That is why the last
  // start-all finds none to start.
  EXPECT_EQ(count(db_,
                  "SELECT COUNT(*) FROM mcp_servers WHERE enabled = 1 OR running = 1 OR "
                  "pid IS NOT NULL"),
            0);
  EXPECT_TRUE(mcp_processes().empty());

  EXPECT_EQ(stop_all_mcp(db_, fake_), "📭 没有正在运行的 MCP 服务器");
  EXPECT_EQ(start_all_mcp(db_, fake_).value(), "📭 暂无启用的 MCP 服务器");
}

TEST_F(McpProcesses, StopAllEndsProcessesOfDeletedServers) {
  store_.add("gone", "Gone", "stdio", "cmd-gone");
  ASSERT_TRUE(start_mcp_server(db_, "gone", fake_).ok());
  uint32_t pid = recorded("cmd-gone")["pid"].get<uint32_t>();
  // The row goes but the process lives on, so its table entry is now the one way left to find it.
  ASSERT_TRUE(delete_mcp_server(db_, "gone").ok());
  // The deleted server is not named in the report, yet its process must end, as the next check
  // shows.
  EXPECT_EQ(stop_all_mcp(db_, fake_), "📭 没有正在运行的 MCP 服务器");
  EXPECT_TRUE(wait_not_running(pid, 1s));
}

}  // namespace
}  // namespace tarnwick
