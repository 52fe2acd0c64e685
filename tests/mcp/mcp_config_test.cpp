// The "mcpServers" section of the tools' JSON files, in a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/fs.h"
#include "db/mcp.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_fixture.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The 07777 mask drops the file type bits, so a regular file compares equal to plain 0640. stat
// follows links, so a link reports its target's mode. The struct starts zeroed: a missing file
// gives 0 and fails the comparison instead of yielding random bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Each test works in its own temporary home and store. env_ hands home_ to the code under test as
// HOME, so the paths it builds land there and not in the developer's real home. The usual course
// is to add rows, link them to a tool, sync, then compare the file on disk.
class McpConfig : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from this helper alone, so the calling test carries on after a failed
  // link, though it is already marked as failed.
  void link(const std::string& server, const std::string& tool, bool enabled = true) {
    auto st = set_mcp_server_tool_link(db_, server, tool, enabled);
    ASSERT_TRUE(st.ok()) << st.error();
  }

  fs::path home_ = make_temp_dir("mcp-home");
  // Members are initialised in declaration order: home_ must stay above env_, and store_ above
  // db_, since each later one reads the earlier.
  MapEnv env_{{{"HOME", home_.string()}}};
  McpStore store_;
  Database& db_ = *store_.db;
};

// Ten rows go in and six come out. Those left out are "upper" and "ws" for their transport, "off"
// for its row, and "unlinked" for its link.
TEST_F(McpConfig, SectionByTransportReplacesTheOldOneAndSortsEveryKey) {
  store_.add("everart", "EverArt", "stdio", "npx", R"(["-y", "everart"])");
  // Args that are valid JSON but no list are written as they stand, a missing command becomes an
  // empty text, and env that does not parse leaves no "env" key.
  store_.add("odd", "Odd", "stdio", std::nullopt, R"("single")", std::nullopt, "{not json");
  // Here it is the args that do not parse, so that key is dropped. In env the number 2 stays a
  // number and A moves ahead of Z.
  store_.add("envd", "Envd", "stdio", "uvx", "[broken", std::nullopt, R"({"Z": "1", "A": 2})");
  // Neither the command nor the headers of an sse server reach the file, just its type and url.
  store_.add("events", "Events", "sse", "ignored", std::nullopt, "http://127.0.0.1:9/sse",
             std::nullopt, R"({"X-Key": "v"})");
  // The transport "http" is written under the type "streamable-http", and here the headers are
  // kept.
  store_.add("web", "Web", "http", std::nullopt, std::nullopt, "http://127.0.0.1:9/mcp",
             std::nullopt, R"({"Authorization": "Bearer t"})");
  store_.add("stream", "Stream", "streamable-http", std::nullopt, std::nullopt, std::nullopt,
             std::nullopt, "not json");
  // Transports are matched by exact case, so "SSE" is not taken for "sse".
  store_.add("upper", "Upper", "SSE", std::nullopt, std::nullopt, "http://127.0.0.1:9/u");
  store_.add("ws", "Ws", "websocket", std::nullopt, std::nullopt, "ws://127.0.0.1:9/");
  store_.add("off", "Off", "stdio", "npx");
  store_.add("unlinked", "Unlinked", "stdio", "npx");
  exec(db_, "UPDATE mcp_servers SET enabled = 0 WHERE id = 'off'");
  for (const char* id : {"everart", "odd", "envd", "events", "web", "stream", "upper", "ws", "off"})
    link(id, "codex");
  // The link row exists but is switched off, which must count the same as no link.
  link("unlinked", "codex", false);

  fs::path file = home_ / ".codex/config.json";
  // Keys start out of order, with "zeta" before "alpha", and "stale" belongs to no row. The result
  // must sort the first two, keep their values, and lose the last.
  spit(file, R"({"zeta": 1, "alpha": {"b": [true, null, 1.5], "a": "文"},
    "mcpServers": {"stale": {"command": "old"}}})");
  ::chmod(file.c_str(), 0640);
  auto st = sync_mcp_config(db_, "codex", env_);
  ASSERT_TRUE(st.ok()) << st.error();
  // Comparing text instead of parsed JSON also pins the layout: two-space indent, sorted keys,
  // unescaped non-ASCII text and no final newline.
  EXPECT_EQ(slurp(file), R"({
  "alpha": {
    "a": "文",
    "b": [
      true,
      null,
      1.5
    ]
  },
  "mcpServers": {
    "envd": {
      "command": "uvx",
      "env": {
        "A": 2,
        "Z": "1"
      }
    },
    "events": {
      "type": "sse",
      "url": "http://127.0.0.1:9/sse"
    },
    "everart": {
      "args": [
        "-y",
        "everart"
      ],
      "command": "npx"
    },
    "odd": {
      "args": "single",
      "command": ""
    },
    "stream": {
      "type": "streamable-http",
      "url": ""
    },
    "web": {
      "headers": {
        "Authorization": "Bearer t"
      },
      "type": "streamable-http",
      "url": "http://127.0.0.1:9/mcp"
    }
  },
  "zeta": 1
})");
  // The earlier mode survives the rewrite. 0640 differs from the 0600 a new file gets, so a lost
  // mode would show.
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_FALSE(fs::exists(home_ / ".codex/config.tmp"));

  auto read = read_mcp_config("codex", env_);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->size(), 6u);

  // Once every server is off, the section is empty.
  exec(db_, "UPDATE mcp_servers SET enabled = 0");
  ASSERT_TRUE(sync_mcp_config(db_, "codex", env_).ok());
  // The key stays, holding an empty object, so servers from the previous sync do not linger.
  EXPECT_EQ(read_mcp_config("codex", env_).value(), json::object());
}

TEST_F(McpConfig, NewFileAndFolderHoldOnlyTheSection) {
  ASSERT_TRUE(sync_mcp_config(db_, "openclaw", env_).ok());
  fs::path file = home_ / ".openclaw/config.json";
  EXPECT_EQ(slurp(file), "{\n  \"mcpServers\": {}\n}");
  // With no earlier mode to carry over, the file is readable and writable by its owner alone.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(home_ / ".openclaw/config.tmp"));
}

TEST_F(McpConfig, ToolsWithoutAnMcpFileAreRefusedUntouched) {
  for (const char* tool : {"gemini-cli", "claude-desktop", "qoder-cli", "nope"}) {
    std::string expected = std::string("工具 ") + tool + " 不支持 MCP 配置";
    auto st = sync_mcp_config(db_, tool, env_);
    // error() is asked for only on failure; an unexpected success shows up as "ok" in the
    // mismatch.
    EXPECT_EQ(st.ok() ? "ok" : st.error(), expected);
    auto r = read_mcp_config(tool, env_);
    EXPECT_EQ(r.ok() ? "ok" : r.error(), expected);
  }
  // An empty home proves that no folder was created before the refusal either.
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(McpConfig, ClaudeCodeWritesSettingsJsonOnlyWhenItExists) {
  store_.add("everart", "EverArt", "stdio", "npx", R"(["-y", "everart"])");
  link("everart", "claude-code");
  fs::path main = home_ / ".claude.json", settings = home_ / ".claude/settings.json";
  ASSERT_TRUE(sync_mcp_config(db_, "claude-code", env_).ok());
  EXPECT_TRUE(fs::exists(main));
  // The first sync runs without settings.json and must not create even its folder.
  EXPECT_FALSE(fs::exists(home_ / ".claude"));

  // A settings file kept as a link into a dotfiles folder stays a link.
  fs::path dotfiles = home_ / "dotfiles/claude-settings.json";
  spit(dotfiles, R"({"theme": "dark", "mcpServers": {"x": {}}})");
  ::chmod(dotfiles.c_str(), 0644);
  fs::create_directories(settings.parent_path());
  fs::create_symlink(dotfiles, settings);
  ASSERT_TRUE(sync_mcp_config(db_, "claude-code", env_).ok());
  // Renaming a new file over the link's own path would turn it into a regular file, so the write
  // has to go to the link's target.
  EXPECT_TRUE(fs::is_symlink(settings));
  json s = json::parse(slurp(dotfiles));
  json m = json::parse(slurp(main));
  EXPECT_EQ(s["theme"], "dark");
  // Both files get the same section; the old entry "x" is gone while "theme" stays.
  EXPECT_EQ(s["mcpServers"], m["mcpServers"]);
  EXPECT_EQ(m["mcpServers"],
            json::parse(R"({"everart":{"args":["-y","everart"],"command":"npx"}})"));
  EXPECT_EQ(mode_of(dotfiles), 0644u);
  EXPECT_FALSE(fs::exists(home_ / ".claude.tmp"));
}

TEST_F(McpConfig, UnusableTargetIsReportedAndNothingIsWritten) {
  store_.add("everart", "EverArt", "stdio", "npx");
  link("everart", "claude-code");
  link("everart", "opencode");
  fs::path main = home_ / ".claude.json", settings = home_ / ".claude/settings.json";
  const std::string main_text = R"({"keep": true})";
  // The first text is six characters long, so its end is reported at column 7. The last holds a
  // byte that is not valid UTF-8; for that one just the general prefix is checked.
  struct Case {
    std::string settings_text;
    std::string error_prefix;
  } cases[] = {
      {"{\"a\": ",
       "解析配置失败: [json.exception.parse_error.101] parse error at line 1, column 7"},
      {"[1, 2]", "解析配置失败: 顶层不是 JSON 对象"},
      {"\"text\"", "解析配置失败: 顶层不是 JSON 对象"},
      {"{\"a\": \"\xff\"}", "解析配置失败: "},
  };
  for (const auto& c : cases) {
    // Both files are written anew for each case, so one round cannot hide a change made in
    // another.
    spit(main, main_text);
    spit(settings, c.settings_text);
    auto st = sync_mcp_config(db_, "claude-code", env_);
    ASSERT_FALSE(st.ok()) << c.settings_text;
    EXPECT_EQ(st.error().substr(0, c.error_prefix.size()), c.error_prefix) << st.error();
    EXPECT_EQ(slurp(settings), c.settings_text);
    EXPECT_EQ(slurp(main), main_text) << "the main file must wait for settings.json";
  }

  // The tool's own file the same way, and one that cannot be read at all.
  fs::path oc = home_ / ".opencode/config.json";
  spit(oc, "{\"model\": \"x\",}");
  auto st = sync_mcp_config(db_, "opencode", env_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("解析配置失败: ", 0), 0u) << st.error();
  EXPECT_EQ(slurp(oc), "{\"model\": \"x\",}");
  fs::remove(oc);
  // A folder at the file's path fails while reading, before any parsing, hence the different
  // prefix.
  fs::create_directories(oc);
  st = sync_mcp_config(db_, "opencode", env_);
  EXPECT_EQ(st.ok() ? "ok" : st.error(), "读取配置失败: Is a directory (os error 21)");

  // An empty file has nothing to keep.
  fs::remove(oc);
  spit(oc, " \n");
  ASSERT_TRUE(sync_mcp_config(db_, "opencode", env_).ok());
  // One top-level key means the section alone: blank text counts as an empty object here.
  EXPECT_EQ(json::parse(slurp(oc)).size(), 1u);
}

TEST_F(McpConfig, FailedWriteLeavesTheTarget) {
  fs::path file = home_ / ".codex/config.json";
  spit(file, R"({"a": 1})");
  // The failure is injected at the rename, the step that would replace the target, so the old
  // content must still be there. scoped is declared after fail and therefore goes away first.
  FailingFileOps fail(FailingFileOps::Step::rename, EIO);
  ScopedFileOps scoped(fail);
  auto st = sync_mcp_config(db_, "codex", env_);
  EXPECT_EQ(st.ok() ? "ok" : st.error(), "重命名文件失败: Input/output error (os error 5)");
  EXPECT_EQ(slurp(file), R"({"a": 1})");
}

TEST_F(McpConfig, ReadAnswersTheSectionAsItStands) {
  fs::path file = home_ / ".opencode/config.json";
  // Reading is more lenient than syncing about shape: a null or list section is returned
  // unchanged, and a top-level list gives an empty object where sync refuses it. It is stricter
  // about a file without text, which is a parse error here.
  struct Case {
    std::string text;
    std::string expected;  // the answer's JSON, or the error's beginning
  } cases[] = {
      {R"({"model": "x"})", "{}"},
      {R"({"mcpServers": null})", "null"},
      {R"({"mcpServers": {"b": {"url": "u"}, "a": 1}})", R"({"a":1,"b":{"url":"u"}})"},
      {R"({"mcpServers": [1]})", "[1]"},
      {"[1, 2]", "{}"},
      {"", "解析配置失败: [json.exception.parse_error.101] parse error at line 1, column 1"},
      {"{\n  \"a\": x\n}", "解析配置失败: [json.exception.parse_error.101] parse error at line 2"},
  };
  for (const auto& c : cases) {
    spit(file, c.text);
    auto r = read_mcp_config("opencode", env_);
    std::string got = r.ok() ? r->dump() : r.error();
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text;
    // The prefix check suits long parser messages; a successful answer must match in full, with
    // nothing after it.
    if (r.ok()) {
      EXPECT_EQ(got, c.expected);
    }
  }
  fs::remove(file);
  auto r = read_mcp_config("opencode", env_);
  // Sync creates a missing file, while reading one is an error.
  EXPECT_EQ(r.ok() ? "ok" : r.error(), "读取配置失败: No such file or directory (os error 2)");
}

TEST(McpConfigPaths, ByToolAndHome) {
  MapEnv env;
  env.set("HOME", "/h");
  EXPECT_EQ(mcp_config_path_for_tool("codex", env), fs::path("/h/.codex/config.json"));
  EXPECT_EQ(mcp_config_path_for_tool("claude-code", env), fs::path("/h/.claude.json"));
  EXPECT_EQ(mcp_config_path_for_tool("opencode", env), fs::path("/h/.opencode/config.json"));
  EXPECT_EQ(mcp_config_path_for_tool("openclaw", env), fs::path("/h/.openclaw/config.json"));
  // A tool without such a file gives nullopt, not a guessed path.
  EXPECT_EQ(mcp_config_path_for_tool("hermes-agent", env), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
