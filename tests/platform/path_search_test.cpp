/*
 * Checks three lookups along PATH against one folder tree: executables, anything that exists, and
 * the first regular file. The fixture gives several folders an entry called tool, each of a
 * different kind, and names them in the PATH of a MapEnv rather than in the real environment. The
 * tests then compare which entries come back and in what order, replacing PATH where they need
 * another one.
 */
#include "platform/path_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/sandbox.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

using Paths = std::vector<fs::path>;

class PathSearch : public ::testing::Test {
 protected:
  fs::path root = test::make_temp_dir("search");
  MapEnv env;

  void file(const fs::path& p, mode_t mode) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
  }
  void SetUp() override {
    fs::create_directories(root / "folder" / "tool");  // a folder of that name
    file(root / "a" / "tool", 0755);
    file(root / "b" / "tool", 0644);  // not executable, even for root
    file(root / "c" / "tool", 0700);
    fs::create_directories(root / "d");
    // The result for d is expected under the link's own path, not as c/tool, though both lead to
    // one file: such duplicates are kept.
    fs::create_symlink(root / "c" / "tool", root / "d" / "tool");
    fs::create_directories(root / "e");
    fs::create_symlink(root / "nowhere", root / "e" / "tool");  // dangling
    std::string path;
    for (const char* d : {"missing", "folder", "a", "b", "c", "d", "e"}) {
      if (!path.empty()) path += ':';
      path += (root / d).string();
    }
    env.set("PATH", path);
  }
};

TEST_F(PathSearch, ExecutablesInPathOrder) {
  EXPECT_EQ(find_executables("tool", env),
            (Paths{root / "a" / "tool", root / "c" / "tool", root / "d" / "tool"}));
  EXPECT_TRUE(find_executables("absent", env).empty());
  EXPECT_TRUE(find_executables("", env).empty());
}

// The entry in e is missing from the answer because existence is judged through the link, and its
// target is not there.
TEST_F(PathSearch, ExistingIncludesFoldersAndNonExecutables) {
  EXPECT_EQ(find_existing_in_path("tool", env),
            (Paths{root / "folder" / "tool", root / "a" / "tool", root / "b" / "tool",
                   root / "c" / "tool", root / "d" / "tool"}));
}

TEST_F(PathSearch, FirstRegularFile) {
  EXPECT_EQ(find_file_in_path("tool", env), root / "a" / "tool");
  // folder/tool is passed over because it is not a regular file, and b/tool is taken although its
  // mode is 0644.
  env.set("PATH", (root / "folder").string() + ":" + (root / "b").string());
  EXPECT_EQ(find_file_in_path("tool", env), root / "b" / "tool");
  EXPECT_EQ(find_file_in_path("absent", env), std::nullopt);
}

TEST_F(PathSearch, NameWithSlashIsCheckedAsGiven) {
  EXPECT_EQ(find_executables((root / "a" / "tool").string(), env), (Paths{root / "a" / "tool"}));
  EXPECT_TRUE(find_executables((root / "b" / "tool").string(), env).empty());
  EXPECT_TRUE(find_executables("a/tool", env).empty());  // not searched in PATH entries
}

TEST_F(PathSearch, EmptyEntryIsCurrentFolder) {
  // The empty entry between the colons is looked up as ./tool, so the working folder has to be one
  // that holds a tool.
  ASSERT_EQ(::chdir((root / "a").c_str()), 0);
  env.set("PATH", (root / "missing").string() + "::" + (root / "c").string());
  EXPECT_EQ(find_executables("tool", env), (Paths{fs::path(".") / "tool", root / "c" / "tool"}));
}

}  // namespace
}  // namespace tarnwick
