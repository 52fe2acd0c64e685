#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tarnwick::test {

static fs::path g_run;   // the whole run's folder, removed at the end
static fs::path g_root;  // the sandbox of the test that runs now

const fs::path& sandbox_root() { return g_root; }

fs::path make_temp_dir(const std::string& tag) {
  static std::atomic<int> n{0};
  fs::path p = g_root / "work" / (tag + "-" + std::to_string(n++));
  fs::create_directories(p);
  return p;
}

// Points HOME, the XDG folders and TMPDIR at fresh folders under `root`. Run
// again between tests, when a thread a test left behind may still read the
// environment: every name is set already, so glibc swaps the value's pointer in
// place and keeps the old text alive, and such a read sees one value or the other.
static void install_sandbox(const fs::path& root) {
  for (const char* d : {"home", "config", "data", "cache", "runtime", "tmp", "work"})
    fs::create_directories(root / d);
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  g_root = root;
}

// Each test starts in a home of its own, so what one test leaves in the home
// (a tool's folder, a written config) is never the next test's starting state,
// whether the suite runs as one process or one process per test.
class SandboxPerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    install_sandbox(g_run / ("test-" + std::to_string(count_++)));
  }
  int count_ = 0;
};

}  // namespace tarnwick::test

int main(int argc, char** argv) {
  using namespace tarnwick::test;
  // The program ignores SIGPIPE; tests run the same way.
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "tarnwick-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    return 2;
  }
  g_run = tmpl;
  // Suite set-ups and global environments run before the first test starts.
  install_sandbox(g_run / "run");
  // Nothing in a test may reach the public npm registry.
  setenv("npm_config_registry", "http://127.0.0.1:9/", 1);
  setenv("npm_config_cache", (g_run / "npm-cache").c_str(), 1);
  setenv("npm_config_update_notifier", "false", 1);

  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new SandboxPerTest);
  int rc = RUN_ALL_TESTS();
  if (!getenv("TARNWICK_KEEP_TEST_DIRS")) {
    std::error_code ec;
    fs::remove_all(g_run, ec);
  }
  return rc;
}
