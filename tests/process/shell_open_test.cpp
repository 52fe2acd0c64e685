/*
 * Checks shell_open without opening anything for real: the fixture puts a temporary folder first
 * on PATH, and a test writes its own xdg-open script there with opener before it calls shell_open.
 * The script records its arguments in a file that seen reads back. It then runs the body it was
 * given, which decides how the opener ends.
 */
#include "process/shell_open.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

// Puts a scripted xdg-open first on PATH. Each test runs in its own process
// and sets PATH before any thread starts.
class ShellOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("opener");
    seen_ = dir_ / "seen";
    const char* path = getenv("PATH");
    setenv("PATH", (dir_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  void opener(const std::string& body) {
    fs::path p = dir_ / "xdg-open";
    // The arguments are written before the body runs, so the record is there even when the body
    // fails, and no record means that the script was not started.
    std::ofstream(p) << "#!/bin/sh\nprintf '%s' \"$*\" > '" << seen_.string() << "'\n"
                     << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string seen() {
    std::ifstream f(seen_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  fs::path dir_, seen_;
};

TEST_F(ShellOpen, PassesTheTargetAsOneArgument) {
  opener("exit 0");
  const std::string target = "https://example.test/a b?x=$(touch pwned)&y=`id`";
  EXPECT_TRUE(shell_open(target).ok());
  EXPECT_EQ(seen(), target);
  EXPECT_FALSE(fs::exists("pwned"));
}

// What the opener wrote to stderr, trimmed, is used as the error; when it wrote nothing, the exit
// code or the signal is named instead.
TEST_F(ShellOpen, ReportsTheOpenersFailure) {
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {"echo '  xdg-open: no method available for opening it  ' >&2; exit 3",
       "xdg-open: no method available for opening it"},
      {"exit 4", "xdg-open failed with exit code 4"},
      {"kill -TERM $$", "xdg-open was ended by signal 15"},
  };
  for (const auto& c : cases) {
    opener(c.body);
    auto r = shell_open("/tmp/x");
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST_F(ShellOpen, RefusesTargetsTheOpenerWouldReadAsOptions) {
  opener("exit 0");
  EXPECT_FALSE(shell_open("--help").ok());
  EXPECT_FALSE(shell_open("").ok());
  EXPECT_FALSE(fs::exists(seen_));
}

TEST_F(ShellOpen, MissingOpenerIsAnError) {
  // PATH is cut to the folder alone, with no script in it; otherwise an xdg-open installed on the
  // machine could be found.
  setenv("PATH", dir_.c_str(), 1);
  auto r = shell_open("https://example.test/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "xdg-open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarnwick
