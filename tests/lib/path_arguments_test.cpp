// Paths that arrive from the page: a NUL inside one is refused before any
// operation looks at it, and the file operations act on the path they checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "common/fs.h"
#include "lib/commands/commands.h"
#include "app/permissions.h"
#include "support/recording_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

struct Call {
  bool ok = false;
  std::string text;
};

Call call(const DispatchContext& ctx, const std::string& name, json payload) {
  auto p = std::make_shared<std::promise<Call>>();
  auto f = p->get_future();
  dispatch(name, Payload::from_json(std::move(payload)), ctx,
           ReplyChannel([p](bool ok, const std::string& text) {
             p->set_value({ok, text});
           }));
  EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
  return f.get();
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PathArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all_commands(table);
    ctx.table = &table;
    ctx.app = std::make_shared<test::RecordingApp>();
    home = std::getenv("HOME");
  }
  CommandTable table;
  DispatchContext ctx;
  fs::path home;
};

// "<victim>\0/../CLAUDE.md" folds to a memory file, while the system call
// stops at the NUL and would act on the victim.
TEST_F(PathArguments, NulInsideAPathIsRefusedByEveryCommandThatTakesOne) {
  const fs::path victim = home / "victim.md";
  write(victim, "keep");
  write(home / "CLAUDE.md", "memory");
  const std::string nul_path = victim.string() + std::string(1, '\0') + "/../CLAUDE.md";
  const json nul = nul_path;
  struct Case {
    const char* command;
    const char* key;
    json payload;
  } cases[] = {
      {"delete_memory_file", "path", {{"path", nul}}},
      {"save_memory_file", "path", {{"path", nul}, {"content", "x"}}},
      {"read_file_text", "path", {{"path", nul}}},
      {"read_file_base64", "path", {{"path", nul}}},
      {"parse_binary_file", "path", {{"path", nul}}},
      {"preview_local_skill", "zipPath", {{"zipPath", nul}}},
      {"install_local_skill", "zipPath", {{"zipPath", nul}, {"slug", "s"}}},
      {"reinstall_skill_local", "zipPath", {{"slug", "s"}, {"zipPath", nul}}},
      {"upload_skill_local", "zipPath", {{"zipPath", nul}, {"slug", "s"}}},
      {"export_skill_zip", "savePath", {{"slug", "s"}, {"savePath", nul}}},
  };
  for (const auto& c : cases) {
    auto r = call(ctx, c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.command;
    const std::string want = "invalid args `" + std::string(c.key) + "` for command `" + c.command +
                             "`: " + std::string(kPathNulText);
    EXPECT_EQ(r.text, json(want).dump()) << c.command;
  }
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(slurp(home / "CLAUDE.md"), "memory");
}

TEST_F(PathArguments, MemoryFileDeletionRemovesThePathItChecked) {
  // "x/../CLAUDE.md" names the memory file; with x a link to another folder
  // the kernel would resolve it to that folder's CLAUDE.md instead.
  const fs::path other = test::make_temp_dir("other");
  const fs::path elsewhere = other / "sub";
  fs::create_directories(elsewhere);
  write(other / "CLAUDE.md", "not a memory file");
  fs::create_directory_symlink(elsewhere, home / "hop");
  write(home / "CLAUDE.md", "memory");
  auto r =
      call(ctx, "delete_memory_file", {{"path", (home / "hop" / ".." / "CLAUDE.md").string()}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(fs::exists(home / "CLAUDE.md"));
  EXPECT_EQ(slurp(other / "CLAUDE.md"), "not a memory file");
  fs::remove(home / "hop");
}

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
