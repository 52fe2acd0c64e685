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

static fs::path g_root;

const fs::path& sandbox_root() { return g_root; }

fs::path make_temp_dir(const std::string& tag) {
  static std::atomic<int> n{0};
  fs::path p = g_root / "work" / (tag + "-" + std::to_string(n++));
  fs::create_directories(p);
  return p;
}

}  // namespace tarnwick::test

int main(int argc, char** argv) {
  using tarnwick::test::g_root;
  // The program ignores SIGPIPE; tests run the same way.
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "tarnwick-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    return 2;
  }
  g_root = tmpl;
  for (const char* d : {"home", "config", "data", "cache", "runtime", "tmp", "work"})
    fs::create_directories(g_root / d);
  fs::permissions(g_root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("HOME", (g_root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_root / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (g_root / "runtime").c_str(), 1);
  setenv("TMPDIR", (g_root / "tmp").c_str(), 1);
  // Nothing in a test may reach the public npm registry.
  setenv("npm_config_registry", "http://127.0.0.1:9/", 1);
  setenv("npm_config_cache", (g_root / "cache" / "npm").c_str(), 1);
  setenv("npm_config_update_notifier", "false", 1);

  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!getenv("TARNWICK_KEEP_TEST_DIRS")) {
    std::error_code ec;
    fs::remove_all(g_root, ec);
  }
  return rc;
}
