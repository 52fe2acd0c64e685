#include "common/debug_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AppendLog, AppendsLinesToPrivateFile) {
  fs::path log = test::make_temp_dir() / "x.log";
  mode_t old_mask = ::umask(0);
  append_log_line(log, "[a] one");
  append_log_line(log, "");
  append_log_line(log, "\xE4\xB8\xAD two");
  EXPECT_EQ(slurp(log), "[a] one\n\n\xE4\xB8\xAD two\n");
  EXPECT_EQ(mode_of(log), 0600u);
  ::umask(old_mask);
}

TEST(AppendLog, SymlinkAtLogPathIsNotFollowed) {
  fs::path dir = test::make_temp_dir();
  std::ofstream(dir / "victim") << "keep";
  fs::create_symlink(dir / "victim", dir / "x.log");
  append_log_line(dir / "x.log", "line");
  EXPECT_EQ(slurp(dir / "victim"), "keep");
}

TEST(AppendLog, FailuresAreSilent) {
  fs::path dir = test::make_temp_dir();
  append_log_line(dir / "missing" / "x.log", "lost");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::create_directories(dir / "isdir.log");
  append_log_line(dir / "isdir.log", "lost");
  EXPECT_TRUE(fs::is_directory(dir / "isdir.log"));
}

TEST(AppendLog, ConcurrentWritersNeverInterleaveWithinALine) {
  fs::path log = test::make_temp_dir() / "c.log";
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      std::string body(120, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) append_log_line(log, std::to_string(t) + ":" + body);
    });
  for (auto& t : ts) t.join();
  std::ifstream in(log);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    ASSERT_EQ(line.size(), 122u);
    int t = line[0] - '0';
    EXPECT_EQ(line, std::to_string(t) + ":" + std::string(120, static_cast<char>('a' + t)));
  }
  EXPECT_EQ(n, kThreads * kLines);
}

TEST(AppendLog, ABoundedLogCutsLongLinesAndKeepsOneOlderFile) {
  fs::path dir = test::make_temp_dir();
  fs::path log = dir / "s.log";
  const LogLimits limits{100, 20};
  // A short line is kept byte for byte.
  append_log_line(log, "{\"a\":1}", limits);
  EXPECT_EQ(slurp(log), "{\"a\":1}\n");
  // A long one keeps its start, cut before a character rather than inside it
  // ("中" is three bytes from byte 18 on), and says how long it was.
  append_log_line(log, std::string(18, 'x') + "\xE4\xB8\xAD" + std::string(30, 'y'), limits);
  EXPECT_EQ(slurp(log), "{\"a\":1}\n" + std::string(18, 'x') + " …[cut, 51 bytes]\n");
  // Past the file's bound the file moves to ".1" and starts anew; a second
  // rotation replaces the older file, so at most two files exist.
  for (int i = 0; i < 30; ++i) append_log_line(log, "line " + std::to_string(i), limits);
  EXPECT_LE(fs::file_size(log), 100u);
  EXPECT_LE(fs::file_size(dir / "s.log.1"), 100u);
  // Nothing is lost at the seam: the older file then the newer one hold the
  // last lines in order.
  const std::string both = slurp(dir / "s.log.1") + slurp(log);
  std::string expected;
  for (int i = 20; i < 30; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_TRUE(both.ends_with(expected)) << both;
  EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(dir), {}),
            (std::set<fs::path>{log, dir / "s.log.1"}));
  EXPECT_EQ(mode_of(log), 0600u);
}

TEST(AppendLog, DebugLogLandsInPerUserTempDir) {
  append_debug_log("[Database::init] db_path=/x");
  append_temp_log("tarnwick_other.log", "y");
  fs::path dir = per_user_temp_dir();
  EXPECT_EQ(dir, test::sandbox_root() / "runtime" / "tarnwick");
  EXPECT_EQ(slurp(dir / "tarnwick_debug.log"), "[Database::init] db_path=/x\n");
  EXPECT_EQ(slurp(dir / "tarnwick_other.log"), "y\n");
}

class TempDir : public ::testing::Test {
 protected:
  fs::path root = test::make_temp_dir("tempdir");
  std::string uid = std::to_string(::geteuid());
  MapEnv env{{{"XDG_RUNTIME_DIR", (root / "run").string()},
              {"TMPDIR", (root / "tmp").string()},
              {"XDG_CACHE_HOME", (root / "cache").string()},
              {"HOME", (root / "home").string()}}};
  void SetUp() override {
    fs::create_directories(root / "run");
    fs::create_directories(root / "tmp");
  }
};

TEST_F(TempDir, PrefersRuntimeDirAndCreatesIt0700) {
  fs::path d = per_user_temp_dir(env);
  EXPECT_EQ(d, root / "run" / "tarnwick");
  EXPECT_EQ(mode_of(d), 0700u);
}

TEST_F(TempDir, FallsBackToTmpdirWithUid) {
  env.unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(per_user_temp_dir(env), root / "tmp" / ("tarnwick-" + uid));
  env.set("XDG_RUNTIME_DIR", "relative/run");  // not absolute: ignored
  EXPECT_EQ(per_user_temp_dir(env), root / "tmp" / ("tarnwick-" + uid));
  env.set("XDG_RUNTIME_DIR", (root / "no-such").string());  // parent missing
  EXPECT_EQ(per_user_temp_dir(env), root / "tmp" / ("tarnwick-" + uid));
}

TEST_F(TempDir, WideModeOnOwnFolderIsRemoved) {
  fs::create_directories(root / "run" / "tarnwick");
  ::chmod((root / "run" / "tarnwick").c_str(), 0777);
  EXPECT_EQ(per_user_temp_dir(env), root / "run" / "tarnwick");
  EXPECT_EQ(mode_of(root / "run" / "tarnwick"), 0700u);
}

TEST_F(TempDir, RefusesSymlinkAndForeignOwner) {
  // Runtime candidate is a symlink to a folder we own; shared candidate belongs
  // to someone else (the tests run as root, so chown can fake that).
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "run" / "tarnwick");
  fs::path shared = root / "tmp" / ("tarnwick-" + uid);
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  if (::geteuid() != 0 || ::chown(shared.c_str(), 54321, 54321) != 0)
    GTEST_SKIP() << "needs root to fake a foreign owner";
  fs::path d = per_user_temp_dir(env);
  EXPECT_EQ(d, root / "cache" / "tarnwick" / "tmp");
  EXPECT_EQ(mode_of(d), 0700u);
  // The squatted folder was not adopted.
  EXPECT_EQ(mode_of(shared), 0777u);
}

}  // namespace
}  // namespace tarnwick
