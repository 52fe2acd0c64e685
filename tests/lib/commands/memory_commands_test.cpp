// The memory-file rows end to end: real command rows, the real dispatcher, the
// process's own (sandboxed) home folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/commands/commands.h"
#include "platform/paths.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

using test::Answer;

class MemoryCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    register_memory_commands(table);
    // The page reads a memory file back through the file readers.
    register_document_commands(table);
    home_ = *home_dir();
  }

  fs::path home_;
};

TEST_F(MemoryCommands, MemoryFilesRoundTrip) {
  fs::create_directories(home_ / ".hermes");
  std::string soul = (home_ / ".hermes/SOUL.md").string();
  Answer a = call("save_memory_file", {{"path", soul}, {"content", "be kind"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);

  a = call("get_memory_files", {{"toolId", "hermes-agent"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value[1]["name"], "SOUL.md");
  EXPECT_EQ(a.value[1]["content"], "be kind");
  EXPECT_EQ(a.value[1]["size"], 7);

  a = call("read_file_text", {{"path", soul}});
  EXPECT_EQ(a.value, "be kind");
  a = call("read_file_base64", {{"path", soul}});
  EXPECT_EQ(a.value, "YmUga2luZA==");

  EXPECT_TRUE(call("delete_memory_file", {{"path", soul}}).ok);
  EXPECT_FALSE(fs::exists(soul));

  a = call("get_memory_files", {{"toolId", ""}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "工具  不支持记忆文件");
  a = call("save_memory_file", {{"path", (home_ / ".bashrc").string()}, {"content", "x"}});
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(fs::exists(home_ / ".bashrc"));
}

}  // namespace
}  // namespace tarnwick
