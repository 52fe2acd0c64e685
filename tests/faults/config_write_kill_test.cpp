// Kill -9 trials: a writer process rewrites a tool's configuration in a loop
// and is killed at a random moment, again and again. After every kill each file
// must parse and be exactly the old or the new content, and whatever the killed
// writer left behind must not stop the next write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/env.h"
#include "common/fs.h"
#include "common/json.h"
#include "config_writer/tool_config.h"
#include "support/sandbox.h"

extern char** environ;

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

struct Provider {
  std::string url;
  std::string key;
};

// Values of different lengths, so a file cut short or mixed from two writes
// cannot pass for either.
const Provider kA{"http://127.0.0.1:9/provider-a/v1", "sk-a-" + std::string(300, 'a') + "-end"};
const Provider kB{"http://127.0.0.1:9/b", "sk-b-short"};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

struct ToolCase {
  std::string tool;
  std::vector<std::pair<std::string, std::string>> initial;  // relative path, content
  bool yaml;
};

// Large enough that a rewrite takes a while, so that many kills land inside it.
std::string big_json_settings() {
  json o;
  o["theme"] = "dark";
  o["env"] = {{"KEEP_ME", "1"}};
  json hist = json::array();
  for (int i = 0; i < 2000; ++i) hist.push_back("entry " + std::to_string(i) + " 历史");
  o["history"] = hist;
  return o.dump(2);
}

std::string big_yaml() {
  std::string s =
      "# hermes settings, edited by hand\nmodel_default: x   # keep this comment\n"
      "providers:\n  base_url: \"http://old\"  # old\n  api_key: old\n  model: m1\nnotes:\n";
  for (int i = 0; i < 1500; ++i) s += "  - \"note " + std::to_string(i) + " 注释\"\n";
  return s;
}

ToolCase claude_case() {
  std::string claude_json = json{{"numStartups", 3}, {"projects", json::object()}}.dump(2);
  return {"claude-code",
          {{".claude/settings.json", big_json_settings()}, {".claude.json", claude_json}},
          false};
}

ToolCase hermes_case() { return {"hermes-agent", {{".hermes/config.yaml", big_yaml()}}, true}; }

bool parses(const std::string& text, bool yaml) {
  if (yaml) {
    try {
      (void)YAML::LoadAll(text);
      return true;
    } catch (const YAML::Exception&) {
      return false;
    }
  }
  return !json::parse(text, nullptr, false).is_discarded();
}

void lay_out(const fs::path& home, const ToolCase& c) {
  for (const auto& [rel, content] : c.initial) write_text(home / rel, content);
}

Status write_in_process(const fs::path& home, const std::string& tool, const Provider& p) {
  MapEnv env({{"HOME", home.string()}});
  return write_tool_provider_config(tool, p.url, p.key, env);
}

// The contents each file has after a write of A and after a write of B. A write
// of A over B's result must give A's result again, or the states would drift.
struct States {
  std::vector<std::string> after_a, after_b;
  std::chrono::microseconds write_time{0};  // the slowest of the three writes
};

// How long `write` takes.
template <typename F>
std::chrono::microseconds timed(F&& write) {
  auto t0 = std::chrono::steady_clock::now();
  write();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               t0);
}

States expected_states(const ToolCase& c) {
  fs::path home = test::make_temp_dir("expected");
  lay_out(home, c);
  States s;
  auto snap = [&](std::vector<std::string>& out) {
    out.clear();
    for (const auto& [rel, content] : c.initial) out.push_back(read_text(home / rel));
  };
  auto timed_write = [&](const Provider& p) {
    s.write_time =
        std::max(s.write_time, timed([&] { EXPECT_TRUE(write_in_process(home, c.tool, p)); }));
  };
  timed_write(kA);
  snap(s.after_a);
  timed_write(kB);
  snap(s.after_b);
  timed_write(kA);
  std::vector<std::string> again;
  snap(again);
  EXPECT_EQ(again, s.after_a) << "rewriting A over B does not give A's content again";
  for (size_t i = 0; i < s.after_a.size(); ++i) {
    EXPECT_TRUE(parses(s.after_a[i], c.yaml));
    EXPECT_NE(s.after_a[i], s.after_b[i]);
  }
  return s;
}

std::string writer_path() {
  return std::string(TARNWICK_BINARY_DIR) + "/tests/faults/fault_config_writer";
}

// Starts the writer with its own HOME and waits until its first rewrite is done.
pid_t start_writer(const fs::path& home, const std::string& tool, int& ready_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 5) != "HOME=") env_s.emplace_back(*e);
  env_s.push_back("HOME=" + home.string());
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = writer_path();
  std::vector<std::string> args_s = {exe, tool, kA.url, kA.key, kB.url, kB.key};
  std::vector<char*> argv;
  for (auto& s : args_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  ready_fd = fds[0];
  return pid;
}

// Each tool's kills are shared out among a few shards, each a test of its own
// with its own HOME, so that CTest can run them side by side where there are
// cores for it; one after another they are the suites' longest test.
constexpr int kShards = 4;

// Kills per shard.
int trial_count() {
  int per_tool = 500;  // 1000 in all
  if (const char* v = std::getenv("TARNWICK_KILL_TRIALS")) per_tool = std::max(1, std::atoi(v));
  return (per_tool + kShards - 1) / kShards;
}

// Kills spread over a few rewrites, however slow this build writes: early ones
// land in the first rewrite after the report, later ones anywhere.
long kill_span(std::chrono::microseconds write_time) {
  return std::max<long>(200, 3 * write_time.count());
}

void run_trials(const ToolCase& c, int shard) {
  ASSERT_TRUE(fs::exists(writer_path())) << writer_path();
  const States states = expected_states(c);
  fs::path home = test::make_temp_dir("kill");
  lay_out(home, c);
  std::set<fs::path> targets;
  for (const auto& [rel, content] : c.initial) targets.insert(home / rel);

  std::mt19937 rng(0x7a11 + static_cast<unsigned>(c.tool.size()) +
                   977u * static_cast<unsigned>(shard));
  // The span follows the time a write takes now: a machine busy while the
  // first writes were timed (every suite starting at once) would otherwise
  // stretch every later trial.
  long span = kill_span(states.write_time);
  int left_temp = 0, saw_a = 0, saw_b = 0;
  const int trials = trial_count();
  for (int t = 0; t < trials; ++t) {
    std::uniform_int_distribution<long> micros(0, span);
    int ready = -1;
    pid_t pid = start_writer(home, c.tool, ready);
    ASSERT_GT(pid, 0) << "could not start the writer";
    char byte = 0;
    ssize_t n = ::read(ready, &byte, 1);
    ::close(ready);
    if (n != 1) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      FAIL() << "the writer ended before its first rewrite (status " << status << ")";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(micros(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

    size_t i = 0;
    for (const auto& [rel, content] : c.initial) {
      std::string now = read_text(home / rel);
      ASSERT_TRUE(parses(now, c.yaml)) << "trial " << t << ": " << rel << " does not parse";
      bool is_a = now == states.after_a[i], is_b = now == states.after_b[i];
      ASSERT_TRUE(is_a || is_b) << "trial " << t << ": " << rel << " is neither old nor new ("
                                << now.size() << " bytes)";
      saw_a += is_a;
      saw_b += is_b;
      ++i;
    }
    // Only the writer's temporary files may sit beside the targets.
    for (const auto& dir : {home, home / ".claude", home / ".hermes"}) {
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_directory() || targets.count(e.path())) continue;
        ASSERT_EQ(e.path().extension(), ".tmp") << "unexpected file " << e.path();
        ++left_temp;
      }
    }
    // A later write (the program's own, not the writer's) must not trip on what
    // the killed one left.
    if (t % 25 == 24 || t == trials - 1) {
      Status st;
      span = kill_span(timed([&] { st = write_in_process(home, c.tool, kA); }));
      ASSERT_TRUE(st) << "trial " << t << ": " << st.error();
      size_t j = 0;
      for (const auto& [rel, content] : c.initial)
        ASSERT_EQ(read_text(home / rel), states.after_a[j++]) << rel;
    }
  }
  // Both contents must have been caught, or the kills never raced the loop.
  EXPECT_GT(saw_a, 0);
  EXPECT_GT(saw_b, 0);
  std::printf(
      "[ trials ] %s, shard %d: %d kills, the last over %ld us, files seen A/B %d/%d, temp file "
      "left after %d\n",
      c.tool.c_str(), shard, trials, span, saw_a, saw_b, left_temp);
}

class ConfigWriteKill : public ::testing::TestWithParam<int> {};

TEST_P(ConfigWriteKill, JsonFilesAreOldOrNewAfterEveryKill) {
  run_trials(claude_case(), GetParam());
}

TEST_P(ConfigWriteKill, YamlFileIsOldOrNewAfterEveryKill) { run_trials(hermes_case(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Shard, ConfigWriteKill, ::testing::Range(0, kShards));

}  // namespace
}  // namespace tarnwick
