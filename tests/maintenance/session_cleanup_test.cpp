/*
 * Runs the session cleanup against real files in a temporary home and checks what it removes,
 * counts and leaves alone. The fixture builds one tree in which the removable files all differ in
 * size, so a wrong byte total hints at the file that was misjudged. HOME reaches the code through
 * a MapEnv instead of the process environment. Estimate and cleanup are compared through the same
 * JSON report, and an injected unlink function plays the files that cannot be removed. The tests
 * without the fixture build their own homes for a missing tree, rounding and an empty HOME.
 */
#include "maintenance/session_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "support/sandbox.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

const std::string kGroup = "0f8fad5b-d9cb-469f-a165-70867728950e";  // 36 bytes

// Makes an empty file and extends it to size, so even the 1.5 MiB entry needs no buffer. The time
// is set last because resizing changes it; an age of 30 is older than an age of 10, which is what
// orders the checkpoints.
void put(const fs::path& p, uintmax_t size, int age_minutes = 0) {
  fs::create_directories(p.parent_path());
  { std::ofstream(p, std::ios::binary) << ""; }
  fs::resize_file(p, size);
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
}

// One agent with a session folder holding every kind of entry, an agent
// without one, and two links that lead out of the agents' tree.
class CleanupTree : public ::testing::Test {
 protected:
  void SetUp() override {
    home = test::make_temp_dir("home");
    env.set("HOME", home.string());
    sessions = home / ".vazor" / "agents" / "main" / "sessions";
    // Current session data: 1,572,864 bytes in all, so 1.5 MiB.
    put(sessions / (kGroup + ".jsonl"), 1572864 - 15);
    put(sessions / "state.checkpoint.1.json", 7);  // key of 5 bytes: ungrouped, stays
    // Two near misses that must stay: .bak runs on into more letters here, and lock below has no
    // dot in front. With the 7 bytes above they make up the 15 taken off the large file.
    put(sessions / "a.bakery", 3);
    put(sessions / "lock", 5);
    // Checkpoints of the group, oldest first.
    put(sessions / (kGroup + ".checkpoint.1"), 10, 30);
    put(sessions / (kGroup + ".checkpoint.2"), 20, 20);
    put(sessions / (kGroup + ".checkpoint.3"), 30, 10);
    // A checkpoint name that is also a backup is a backup.
    put(sessions / (kGroup + ".checkpoint.4.bak"), 5, 40);
    put(sessions / "x.deleted.1700000000", 11);
    put(sessions / "old.bak", 13);
    // An empty stem still makes a backup, and so does a further suffix after .bak, as in a.bak.2
    // below.
    put(sessions / ".bak", 1);
    put(sessions / "a.bak.2", 2);
    put(sessions / "s.lock", 4);
    fs::create_directories(sessions / "x.bak");  // a folder: never removed
    put(sessions / "x.bak" / "inner", 100);

    fs::create_directories(home / ".vazor" / "agents" / "idle");
    outside = test::make_temp_dir("outside");
    put(outside / "sessions" / "keep.bak", 50);
    put(outside / "keep.lock", 60);
    fs::create_directories(home / ".vazor" / "agents" / "linked");
    // The links sit at different levels: linked is a real agent folder whose sessions entry is a
    // link, while alias is itself a link to a folder with a real sessions folder inside. Following
    // either one would expose a keep file to removal.
    fs::create_directory_symlink(outside, home / ".vazor" / "agents" / "linked" / "sessions");
    fs::create_directory_symlink(outside, home / ".vazor" / "agents" / "alias");
  }

  fs::path home, sessions, outside;
  MapEnv env;
};

TEST_F(CleanupTree, FindsOnlyRealSessionFolders) {
  auto dirs = find_session_dirs(env);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0], sessions);
}

TEST_F(CleanupTree, EstimateEqualsCleanupAndKeepsTheNewestCheckpoint) {
  // The estimate has to run first, while the stale files are still there to be counted.
  auto estimate = estimate_cleanable_space(env);
  ASSERT_TRUE(estimate.ok()) << estimate.error();
  EXPECT_EQ(fs::file_size(sessions / "old.bak"), 13u) << "the estimate removed something";

  auto done = cleanup_sessions_cache(std::nullopt, env);
  ASSERT_TRUE(done.ok()) << done.error();
  // Checkpoints give 10 + 20, the deleted file 11, the four backups 13 + 1 + 2 + 5 and the lock 4,
  // which makes 66 bytes in 8 files. Passing nullopt keeps one checkpoint.
  const std::string want =
      R"({"deleted_files":8,"freed_bytes":66,"kept_checkpoints":1,"removed_checkpoints":2,)"
      R"("removed_deleted":1,"removed_bak":4,"removed_lock":1,"current_session_size_mb":1.5})";
  EXPECT_EQ(cleanup_report_json(*estimate).dump(), want);
  EXPECT_EQ(cleanup_report_json(*done).dump(), want);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(sessions)) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{kGroup + ".jsonl", kGroup + ".checkpoint.3",
                                         "state.checkpoint.1.json", "a.bakery", "lock", "x.bak"}));
  EXPECT_TRUE(fs::exists(sessions / "x.bak" / "inner"));
  EXPECT_TRUE(fs::exists(outside / "sessions" / "keep.bak"));
  EXPECT_TRUE(fs::exists(outside / "keep.lock"));

  // Nothing stale is left: the next run removes nothing.
  auto again = cleanup_sessions_cache(1, env);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->deleted_files, 0u);
  EXPECT_EQ(again->kept_checkpoints, 1u);
}

TEST_F(CleanupTree, KeepingMoreCheckpointsThanThereAre) {
  auto r = cleanup_sessions_cache(5, env);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->kept_checkpoints, 3u);
  EXPECT_EQ(r->removed_checkpoints, 0u);
  // The 8 removals of the default run less its 2 checkpoints.
  EXPECT_EQ(r->deleted_files, 6u);
  EXPECT_TRUE(fs::exists(sessions / (kGroup + ".checkpoint.1")));
}

TEST_F(CleanupTree, ZeroCheckpointsIsRefusedBeforeAnythingIsTouched) {
  auto r = cleanup_sessions_cache(0, env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "至少保留 1 个 checkpoint");
  EXPECT_TRUE(fs::exists(sessions / "old.bak"));
}

TEST_F(CleanupTree, OnlyRemovedFilesAreCounted) {
  // The old checkpoint and the lock file are in use and cannot be removed.
  const UnlinkEntry busy = [](int dir_fd, const std::string& name) {
    // The function reports 0 or an errno value. Names other than these two really are unlinked,
    // relative to the folder's descriptor.
    if (name == kGroup + ".checkpoint.1" || name == "s.lock") return EBUSY;
    return ::unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
  };
  auto r = cleanup_sessions_cache(1, env, busy);
  ASSERT_TRUE(r.ok()) << r.error();
  // Two of the 8 removals fail, yet the run as a whole succeeds and reports only what is gone.
  EXPECT_EQ(r->deleted_files, 6u);
  EXPECT_EQ(r->freed_bytes, 66u - 10u - 4u);
  EXPECT_EQ(r->removed_checkpoints, 1u);
  EXPECT_EQ(r->removed_lock, 0u);
  EXPECT_TRUE(fs::exists(sessions / "s.lock"));
  EXPECT_FALSE(fs::exists(sessions / (kGroup + ".checkpoint.2")));
}

TEST(SessionCleanup, NoAgentsFolderGivesZeros) {
  MapEnv env({{"HOME", test::make_temp_dir("bare").string()}});
  const std::string zeros =
      R"({"deleted_files":0,"freed_bytes":0,"kept_checkpoints":0,"removed_checkpoints":0,)"
      R"("removed_deleted":0,"removed_bak":0,"removed_lock":0,"current_session_size_mb":0.0})";
  auto e = estimate_cleanable_space(env);
  auto c = cleanup_sessions_cache(std::nullopt, env);
  ASSERT_TRUE(e.ok() && c.ok());
  EXPECT_EQ(cleanup_report_json(*e).dump(), zeros);
  EXPECT_EQ(cleanup_report_json(*c).dump(), zeros);
}

TEST(SessionCleanup, SizesRoundToOneDecimal) {
  const fs::path home = test::make_temp_dir("round");
  const fs::path s = home / ".vazor" / "agents" / "a" / "sessions";
  put(s / "only-data", 1100000);  // 1.049 MiB
  put(s / (kGroup + ".checkpoint.1"), 999);
  MapEnv env({{"HOME", home.string()}});
  auto r = estimate_cleanable_space(env);
  ASSERT_TRUE(r.ok());
  // 1100000 / 1048576 is about 1.049, so it rounds down, and the zero decimal stays in the JSON.
  EXPECT_EQ(cleanup_report_json(*r)["current_session_size_mb"].dump(), "1.0");
  EXPECT_EQ(r->kept_checkpoints, 1u);
}

TEST(SessionCleanup, EmptyHomeIsNotTheWorkingFolder) {
  const fs::path here = test::make_temp_dir("cwd");
  fs::create_directories(here / ".vazor" / "agents" / "a" / "sessions");
  const fs::path before = fs::current_path();
  fs::current_path(here);
  // Joining an empty HOME with .vazor would give a relative path, and from this folder that path
  // exists. Finding nothing passes as well; only a relative result fails.
  auto dirs = find_session_dirs(MapEnv(std::map<std::string, std::string>{{"HOME", ""}}));
  // The working folder belongs to the whole process, so it is put back before the results are
  // checked.
  fs::current_path(before);
  for (const auto& d : dirs) EXPECT_TRUE(d.is_absolute()) << d;
}

}  // namespace
}  // namespace tarnwick
