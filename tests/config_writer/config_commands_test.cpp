// The configuration commands end to end: real command rows, the real
// dispatcher, the process's own (sandboxed) home folder.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "config_writer/tool_config.h"
#include "lib/commands/commands.h"
#include "platform/paths.h"
#include "support/recording_app.h"
#include "test_files.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::file_text;
using test::put_file;

// A command's reply with its text already parsed. If no reply comes, it stays a failure with a
// null value.
struct Answer {
  bool ok = false;
  json value;
};

// Gives each test a fresh command table and recording app, and sends commands by name through
// dispatch as JSON payloads.
class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_config_commands(table_);
    // The context keeps a plain pointer to the table, so both are members and live equally long.
    ctx_.table = &table_;
    ctx_.app = app_;
    home_ = *home_dir();
  }

  // Works only for commands that reply before dispatch returns: the callback writes to locals by
  // reference, and answered is checked straight afterwards. The reply text must be valid JSON, or
  // json::parse throws.
  Answer call(std::string_view name, json args) {
    Answer out;
    bool answered = false;
    ReplyChannel reply([&](bool ok, const std::string& text) {
      answered = true;
      out.ok = ok;
      out.value = json::parse(text);
    });
    EXPECT_TRUE(dispatch(name, Payload::from_json(std::move(args)), ctx_, reply)) << name;
    EXPECT_TRUE(answered) << name;
    return out;
  }

  CommandTable table_;
  DispatchContext ctx_;
  std::shared_ptr<test::RecordingApp> app_ = std::make_shared<test::RecordingApp>();
  fs::path home_;
};

TEST_F(ConfigCommands, ReadersAnswerTheirRecords) {
  // The writer gets no environment argument, so it uses the process's own home folder, where the
  // commands will look.
  ASSERT_TRUE(write_tool_provider_config("codex", "http://127.0.0.1:9/v1", "sk-0123456789").ok());
  Answer a = call("get_current_tool_config", {{"toolId", "codex"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, json::parse(R"({"tool_id":"codex","tool_name":"Codex","provider_name":null,
      "base_url":"http://127.0.0.1:9/v1","api_key_masked":"sk-0...6789"})"));
  // A tool without a summary is answered with JSON null.
  EXPECT_EQ(call("get_current_tool_config", {{"toolId", "qoder-cli"}}).value, nullptr);

  a = call("get_all_tool_configs", json::object());
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.value.size(), 7u);
  EXPECT_EQ(a.value[0]["config_path"], (home_ / ".claude/settings.json").string());
}

TEST_F(ConfigCommands, MemoryFilesRoundTrip) {
  // Saving does not create a tool's folder, so it has to exist first.
  fs::create_directories(home_ / ".hermes");
  std::string soul = (home_ / ".hermes/SOUL.md").string();
  Answer a = call("save_memory_file", {{"path", soul}, {"content", "be kind"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);

  a = call("get_memory_files", {{"toolId", "hermes-agent"}});
  ASSERT_TRUE(a.ok);
  // Entries keep the table's order, in which SOUL.md follows AGENTS.md, even though AGENTS.md was
  // never written.
  EXPECT_EQ(a.value[1]["name"], "SOUL.md");
  EXPECT_EQ(a.value[1]["content"], "be kind");
  EXPECT_EQ(a.value[1]["size"], 7);

  a = call("read_file_text", {{"path", soul}});
  EXPECT_EQ(a.value, "be kind");
  a = call("read_file_base64", {{"path", soul}});
  // Seven bytes leave one over after two groups of three, hence the two padding signs.
  EXPECT_EQ(a.value, "YmUga2luZA==");

  EXPECT_TRUE(call("delete_memory_file", {{"path", soul}}).ok);
  EXPECT_FALSE(fs::exists(soul));

  a = call("get_memory_files", {{"toolId", ""}});
  EXPECT_FALSE(a.ok);
  // The id is inserted as sent, so an empty one leaves two spaces in a row.
  EXPECT_EQ(a.value, "工具  不支持记忆文件");
  // The file lies in the home folder but is not one of the known memory files, so the save is
  // refused and nothing is created.
  a = call("save_memory_file", {{"path", (home_ / ".bashrc").string()}, {"content", "x"}});
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(fs::exists(home_ / ".bashrc"));
}

}  // namespace
}  // namespace tarnwick
