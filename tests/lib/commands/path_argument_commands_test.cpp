// Paths that arrive from the page: a NUL inside one is refused before any
// operation looks at it, and the file operations act on the path they checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/fs.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PathArguments : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    register_all_commands(table);
    home = std::getenv("HOME");
  }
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
    auto r = call(c.command, c.payload);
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
  auto r = call("delete_memory_file", {{"path", (home / "hop" / ".." / "CLAUDE.md").string()}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(fs::exists(home / "CLAUDE.md"));
  EXPECT_EQ(slurp(other / "CLAUDE.md"), "not a memory file");
  fs::remove(home / "hop");
}

}  // namespace
}  // namespace tarnwick
