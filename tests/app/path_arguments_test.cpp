// Scoped file access: a NUL inside a path is refused before the system call,
// and a link swapped in after the check is not followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/permissions.h"
#include "common/fs.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

class FrameworkFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base = test::make_temp_dir("fw");
    home = base / "home";
    outside = base / "outside";
    fs::create_directories(home);
    fs::create_directories(outside);
    scope.roots = {home};
  }
  fs::path base, home, outside;
  FileScope scope;
};

TEST_F(FrameworkFiles, NulPathNeitherWritesNorReadsOutsideTheScope) {
  // Folds to <home>/x, while the text before the NUL names a file outside.
  const std::string escaped = (outside / "escaped.txt").string();
  const fs::path p = escaped + std::string(1, '\0') + "/../../home/x";
  auto st = write_text_file_scoped(scope, p, "pwned");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), kPathNulText);
  EXPECT_FALSE(fs::exists(escaped));

  write(outside / "secret.txt", "secret");
  auto r = read_text_file_scoped(
      scope, fs::path((outside / "secret.txt").string() + std::string(1, '\0') + "/../../home/x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kPathNulText);
}

TEST_F(FrameworkFiles, LinkSwappedInAfterTheCheckIsNotFollowed) {
  // The operation opens the resolved path without following links, so a
  // folder replaced by a link to the outside fails instead of being written
  // through.
  fs::create_directories(home / "dir");
  const fs::path through = home / "dir" / "f.txt";
  ASSERT_TRUE(check_scoped_path(scope, through).ok());
  fs::remove(home / "dir");
  fs::create_directory_symlink(outside, home / "dir");
  int fd = open_without_links(through, O_WRONLY | O_CREAT, 0600);
  EXPECT_EQ(fd, -ELOOP);
  if (fd >= 0) ::close(fd);
  EXPECT_FALSE(fs::exists(outside / "f.txt"));
}

}  // namespace
}  // namespace tarnwick
