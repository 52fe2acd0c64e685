/*
 * Switches a tool's settings to a given URL and key inside a temporary home folder, then reads
 * back what is on disk. The TempHome's env is passed to write_tool_provider_config and leads it to
 * that folder, so every test makes its own home and no test sees another's files. The table covers
 * one file per case, both results and refusals. The separate tests cover the tool that owns two
 * files, the order of the checks, escaping, permissions, symbolic links and failing writes.
 */
#include "config_writer/tool_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <toml++/toml.h>
#include <optional>

#include "common/fs.h"
#include "test_files.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {
namespace {

using test::file_mode;
using test::file_text;
using test::put_file;
using test::TempHome;

// The trailing slash matters: the expected texts repeat this URL character for character, so a
// writer that trims or normalises it fails the table.
const std::string kUrl = "https://api.example.test/v1/";
const std::string kKey = "sk-test-123";

// One file before and after a switch. A case that expects a refusal must set before as well,
// because the test compares the untouched file with it.
struct WriteCase {
  const char* label;
  const char* tool;
  const char* file;                   // relative to the home folder
  std::optional<std::string> before;  // nullopt: no file
  std::optional<std::string> after;   // nullopt: refused and the file unchanged
};

// GoogleTest finds this overload through the argument's namespace and prints the label for a
// failing case; without it the parameter would be shown as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class WriterTable : public ::testing::TestWithParam<WriteCase> {};

// Success and refusal share one body, and c.after picks the branch. The comparison is of whole
// texts, so indentation, member order and the final line end are all part of what a writer must
// keep stable.
TEST_P(WriterTable, FileAfterwards) {
  const WriteCase& c = GetParam();
  TempHome home;
  auto path = home / c.file;
  // Without a before text the tool's folder is missing too, as put_file is what creates it here.
  // Such cases therefore also need the writer to make the folder.
  if (c.before) put_file(path, *c.before);
  Status st = write_tool_provider_config(c.tool, kUrl, kKey, home.env);
  if (c.after) {
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(file_text(path), *c.after);
    // The new text goes through a temporary file beside the target. After a successful write it
    // must have been moved away, or a second copy of the key would stay on disk.
    EXPECT_FALSE(std::filesystem::exists(atomic_temp_path(path)));
  } else {
    ASSERT_FALSE(st.ok());
    // rfind with position 0 matches only at the start, so this is a prefix test. The path is
    // pinned because the user needs to know which file to repair; the parser's own wording after
    // it is left open, and is printed on failure.
    EXPECT_EQ(st.error().rfind("解析配置文件失败 " + path.string() + ": ", 0), 0u) << st.error();
    // Guards the dereference on the next line: a refusal case written without a before text stops
    // here instead of reading an empty optional.
    ASSERT_TRUE(c.before);
    EXPECT_EQ(file_text(path), *c.before);
  }
}

// JSON results use two-space indents, sorted members and no final line end, while YAML ones end in
// a line feed. The two big numbers are the edges of 64-bit integers: 18446744073709551615 is 2^64
// - 1, too large for a signed type, and passing either through a double would alter its digits.
// Where a member that should hold an object has another type, such as "provider": "anthropic" or
// "default": 7, it is replaced by an object; an existing object is merged, so "timeout": 30 stays.
// Labels become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tools, WriterTable,
    ::testing::Values(
        WriteCase{"codex_new", "codex", ".codex/config.json", std::nullopt,
                  "{\n  \"api_key\": \"sk-test-123\",\n  \"base_url\": "
                  "\"https://api.example.test/v1/\"\n}"},
        // Unknown and nested members survive at every depth, numbers keep their
        // kind, non-ASCII stays raw, and objects come back sorted.
        WriteCase{"codex_keeps_members", "codex", ".codex/config.json",
                  R"({"zeta": {"b": [1, -9223372036854775808, 18446744073709551615, 1.5],
                      "a": "中文"}, "mcpServers": {"fs": {"command": "npx", "args": ["-y"]}},
                      "api_key": "old", "flag": false, "none": null})",
                  "{\n  \"api_key\": \"sk-test-123\",\n  \"base_url\": "
                  "\"https://api.example.test/v1/\",\n  \"flag\": false,\n  \"mcpServers\": {\n"
                  "    \"fs\": {\n      \"args\": [\n        \"-y\"\n      ],\n      \"command\": "
                  "\"npx\"\n    }\n  },\n  \"none\": null,\n  \"zeta\": {\n    \"a\": \"中文\",\n"
                  "    \"b\": [\n      1,\n      -9223372036854775808,\n      "
                  "18446744073709551615,\n      1.5\n    ]\n  }\n}"},
        // Unicode white space only (U+3000, U+00A0) counts as an empty object.
        WriteCase{"codex_white_space_only", "codex", ".codex/config.json", " \n\t\u3000\u00a0",
                  "{\n  \"api_key\": \"sk-test-123\",\n  \"base_url\": "
                  "\"https://api.example.test/v1/\"\n}"},
        WriteCase{"codex_invalid_json", "codex", ".codex/config.json", "{\"a\": 1,}", std::nullopt},
        WriteCase{"codex_comment", "codex", ".codex/config.json", "// mine\n{\"a\": 1}",
                  std::nullopt},
        WriteCase{"codex_array", "codex", ".codex/config.json", "[{\"api_key\": \"x\"}]",
                  std::nullopt},
        WriteCase{"codex_invalid_utf8", "codex", ".codex/config.json", "{\"a\": \"\xff\"}",
                  std::nullopt},
        WriteCase{"opencode_provider_text", "opencode", ".opencode/config.json",
                  R"({"provider": "anthropic", "mcpServers": {"x": {}}})",
                  "{\n  \"mcpServers\": {\n    \"x\": {}\n  },\n  \"provider\": {\n    "
                  "\"api_key\": \"sk-test-123\",\n    \"base_url\": "
                  "\"https://api.example.test/v1/\",\n    \"name\": \"custom\"\n  }\n}"},
        WriteCase{"opencode_provider_kept_members", "opencode", ".opencode/config.json",
                  R"({"provider": {"name": "old", "timeout": 30}})",
                  "{\n  \"provider\": {\n    \"api_key\": \"sk-test-123\",\n    \"base_url\": "
                  "\"https://api.example.test/v1/\",\n    \"name\": \"custom\",\n    "
                  "\"timeout\": 30\n  }\n}"},
        WriteCase{"openclaw_nested", "openclaw", ".openclaw/config.json",
                  R"({"providers": {"other": {"apiKey": "k2"}, "default": 7}, "mcpServers": []})",
                  "{\n  \"mcpServers\": [],\n  \"providers\": {\n    \"default\": {\n      "
                  "\"apiKey\": \"sk-test-123\",\n      \"baseURL\": "
                  "\"https://api.example.test/v1/\"\n    },\n    \"other\": {\n      \"apiKey\": "
                  "\"k2\"\n    }\n  }\n}"},
        WriteCase{"qoder_token_only", "qoder-cli", ".qoder/credentials.json",
                  R"({"user": "me", "personal_access_token": "old"})",
                  "{\n  \"personal_access_token\": \"sk-test-123\",\n  \"user\": \"me\"\n}"},
        WriteCase{"gemini_replaces_whole_file", "gemini-cli", ".gemini/settings.toml",
                  "[general]\ntheme = \"dark\"\n",
                  "[general]\n# Tarnwick CN - 自动配置\napi_endpoint = "
                  "\"https://api.example.test/v1/\"\napi_key = \"sk-test-123\"\n"},
        WriteCase{"hermes_new", "hermes-agent", ".hermes/config.yaml", std::nullopt,
                  "providers:\n  base_url: \"https://api.example.test/v1/\"\n  api_key: "
                  "\"sk-test-123\"\n  model: \"\"\n"},
        // Member order, quoted vs plain scalars, anchors with merge keys, an
        // existing model, comments and flow maps all survive: only the owned
        // values change.
        WriteCase{"hermes_keeps_document", "hermes-agent", ".hermes/config.yaml",
                  "# mine\nname: \"8080\"\nport: 8080\nflags: {fast: true, tags: [a, b]}\n"
                  "base: &base\n  retries: 3\nprofile:\n  <<: *base\n  label: 'yes'\n"
                  "providers:\n  model: gpt-x\n  api_key: old\nlast: ~\n",
                  "# mine\nname: \"8080\"\nport: 8080\nflags: {fast: true, tags: [a, b]}\n"
                  "base: &base\n  retries: 3\nprofile:\n  <<: *base\n  label: 'yes'\n"
                  "providers:\n  model: gpt-x\n  api_key: \"sk-test-123\"\n  base_url: "
                  "\"https://api.example.test/v1/\"\nlast: ~\n"},
        WriteCase{"hermes_providers_text", "hermes-agent", ".hermes/config.yaml",
                  "providers: openai\nitems:\n  - a: 1\n    b: [x]\n  - - 2\n",
                  "providers:\n  base_url: \"https://api.example.test/v1/\"\n  api_key: "
                  "\"sk-test-123\"\n  model: \"\"\nitems:\n  - a: 1\n    b: [x]\n  - - 2\n"},
        WriteCase{"hermes_two_documents", "hermes-agent", ".hermes/config.yaml",
                  "a: 1\n---\nb: 2\n", std::nullopt},
        WriteCase{"hermes_invalid", "hermes-agent", ".hermes/config.yaml", "a: [1\n", std::nullopt},
        WriteCase{"hermes_comment_only", "hermes-agent", ".hermes/config.yaml", "# nothing here\n",
                  std::nullopt},
        WriteCase{"hermes_sequence", "hermes-agent", ".hermes/config.yaml", "- a\n- b\n",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// This tool keeps the key in two places: under env in settings.json, and at the top level of
// .claude.json. Both must change in one call, with each file's unrelated members kept.
TEST(Writer, ClaudeCodeWritesBothFilesAndKeepsTheirMembers) {
  TempHome home;
  // The raw string needs its own delimiter j, because the text "Bash(ls)" contains a parenthesis
  // followed by a quote, which would end a plain raw string early.
  put_file(home / ".claude/settings.json",
           R"j({"model": "opus", "env": {"HTTP_PROXY": "p", "ANTHROPIC_API_KEY": "old"},
               "permissions": {"allow": ["Bash(ls)"], "deny": ["Read(.env)"]}})j");
  put_file(home / ".claude.json",
           R"({"mcpServers": {"fs": {"command": "node", "args": ["a.js"]}}, "numStartups": 3})");
  ASSERT_TRUE(write_tool_provider_config("claude-code", kUrl, kKey, home.env).ok());
  // Inside env the old key is replaced, the URL is added and HTTP_PROXY stays. The existing
  // permissions lists come through with their entries, unlike in a fresh home, where empty ones
  // are created.
  EXPECT_EQ(file_text(home / ".claude/settings.json"),
            "{\n  \"env\": {\n    \"ANTHROPIC_API_KEY\": \"sk-test-123\",\n    "
            "\"ANTHROPIC_BASE_URL\": \"https://api.example.test/v1/\",\n    \"HTTP_PROXY\": "
            "\"p\"\n  },\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n      "
            "\"Bash(ls)\"\n    ],\n    \"deny\": [\n      \"Read(.env)\"\n    ]\n  }\n}");
  EXPECT_EQ(
      file_text(home / ".claude.json"),
      "{\n  \"apiBaseUrl\": \"https://api.example.test/v1/\",\n  \"mcpServers\": {\n    "
      "\"fs\": {\n      \"args\": [\n        \"a.js\"\n      ],\n      \"command\": "
      "\"node\"\n    }\n  },\n  \"numStartups\": 3,\n  \"primaryApiKey\": \"sk-test-123\"\n}");
}

// With no files to merge into, settings.json also gets a permissions object with empty allow and
// deny lists, which the caller never passed in. The second file holds just the two provider
// values.
TEST(Writer, ClaudeCodeFreshHome) {
  TempHome home;
  ASSERT_TRUE(write_tool_provider_config("claude-code", kUrl, kKey, home.env).ok());
  EXPECT_EQ(file_text(home / ".claude/settings.json"),
            "{\n  \"env\": {\n    \"ANTHROPIC_API_KEY\": \"sk-test-123\",\n    "
            "\"ANTHROPIC_BASE_URL\": \"https://api.example.test/v1/\"\n  },\n  \"permissions\": "
            "{\n    \"allow\": [],\n    \"deny\": []\n  }\n}");
  EXPECT_EQ(file_text(home / ".claude.json"),
            "{\n  \"apiBaseUrl\": \"https://api.example.test/v1/\",\n  \"primaryApiKey\": "
            "\"sk-test-123\"\n}");
}

// Pins the order of the two writes, settings.json first and .claude.json second, and shows that
// they are not one transaction.
TEST(Writer, ClaudeCodeStopsAtTheFirstFileThatCannotBeRead) {
  TempHome home;
  // Valid JSON, but an array instead of an object, so there is nowhere to merge members and the
  // writer must refuse.
  put_file(home / ".claude/settings.json", "[1]");
  Status st = write_tool_provider_config("claude-code", kUrl, kKey, home.env);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(file_text(home / ".claude/settings.json"), "[1]");
  // The failure on the first file ends the call, so the second is not even created.
  EXPECT_FALSE(std::filesystem::exists(home / ".claude.json"));

  // The other way round: settings.json is already new when .claude.json refuses.
  TempHome home2;
  put_file(home2 / ".claude.json", "{oops");
  st = write_tool_provider_config("claude-code", kUrl, kKey, home2.env);
  ASSERT_FALSE(st.ok());
  // With two files in play, the message has to name the one that was refused.
  EXPECT_NE(st.error().find(".claude.json"), std::string::npos) << st.error();
  EXPECT_EQ(file_text(home2 / ".claude.json"), "{oops");
  // The first file keeps its new key after the second one fails; nothing rolls it back. A change
  // that checks both files before writing would have to change this expectation.
  EXPECT_NE(file_text(home2 / ".claude/settings.json").find(kKey), std::string::npos);
}

// The rows fix the order of the checks: an unknown tool with an empty key reports the key, so the
// key is looked at first. Tool ids are matched exactly, without folding case or trimming. For "
// codex" the expected message has two spaces after the colon, one from the message and one from
// the id.
TEST(Writer, RefusalsComeInOrderAndTouchNothing) {
  struct Case {
    const char* tool;
    std::string key;
    std::string error;
  } cases[] = {
      {"codex", "", "API Key 为空，无法写入配置"},
      {"deepseek-cli", "", "API Key 为空，无法写入配置"},
      {"deepseek-cli", kKey, "未知工具: deepseek-cli"},
      {"claude-desktop", kKey, "未知工具: claude-desktop"},
      {"Codex", kKey, "未知工具: Codex"},
      {" codex", kKey, "未知工具:  codex"},
  };
  for (const auto& c : cases) {
    TempHome home;
    Status st = write_tool_provider_config(c.tool, kUrl, c.key, home.env);
    ASSERT_FALSE(st.ok()) << c.tool;
    EXPECT_EQ(st.error(), c.error);
    // Stricter than looking for a config file: a leftover folder or temporary file from a refused
    // call would fail here too.
    EXPECT_TRUE(std::filesystem::is_empty(home.dir)) << c.tool;
  }
}

// Adding a tool is its catalogue row plus its own writer here: a row that
// names a file must reach a writer that fills that file, never another tool's.
TEST(Writer, EachCatalogueFileHasItsWriter) {
  // Walks the live catalogue instead of a fixed list, so a new row is tested as soon as it is
  // added.
  for (const ToolRow& row : tool_rows()) {
    SCOPED_TRACE(row.id);
    TempHome home;
    Status st = write_tool_provider_config(row.id, kUrl, kKey, home.env);
    // A row may be listed without a config file. The writer then answers just as it does for an id
    // it does not know.
    if (row.config_file.empty()) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), "未知工具: " + row.id);
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error();
    // Looking for the key alone keeps the check independent of the file format. A row sent to
    // another tool's writer fails because its own file is missing and reads as empty text.
    EXPECT_NE(file_text(home / row.config_file).find(kKey), std::string::npos);
  }
}

// The key holds a quote, a backslash, a control character and a line feed followed by model =
// "evil". Copied unescaped into TOML, that line feed would start a new entry. The files are read
// back with real parsers, so the test checks both that the values return unchanged and that no
// extra entries appear.
TEST(Writer, ValuesThatCannotInjectEntries) {
  const std::string key = "k\"ey\\\nmodel = \"evil\"\u0001: x";
  const std::string url = "http://h/\"\t\r";
  TempHome home;
  ASSERT_TRUE(write_tool_provider_config("gemini-cli", url, key, home.env).ok());
  auto table = toml::parse_file((home / ".gemini/settings.toml").string());
  ASSERT_TRUE(table["general"].is_table());
  // Counting the entries is what catches an injected one: comparing api_key and api_endpoint alone
  // would still pass with a third entry beside them.
  EXPECT_EQ(table["general"].as_table()->size(), 2u);
  EXPECT_EQ(table["general"]["api_key"].value_or(std::string()), key);
  EXPECT_EQ(table["general"]["api_endpoint"].value_or(std::string()), url);
  EXPECT_EQ(table.size(), 1u);

  // The URL "8080" is chosen because, written plain, YAML readers would take it for a number.
  // yaml-cpp reports the tag "!" for a quoted scalar, which the last check relies on.
  ASSERT_TRUE(write_tool_provider_config("hermes-agent", "8080", key, home.env).ok());
  YAML::Node doc = YAML::LoadFile((home / ".hermes/config.yaml").string());
  ASSERT_EQ(doc.size(), 1u);
  // The three are base_url, api_key and the empty model that is added when the file has none.
  ASSERT_EQ(doc["providers"].size(), 3u);
  EXPECT_EQ(doc["providers"]["api_key"].as<std::string>(), key);
  // The program's values stay strings even when they look like numbers.
  EXPECT_EQ(doc["providers"]["base_url"].Tag(), "!");
}

// Writing through the alias would also change shared, which the user did not ask for. So providers
// becomes a full copy: model m1 and timeout 5 come over, the URL and key are appended, and the
// anchored mapping stays as it was.
TEST(Writer, HermesAliasedProvidersGetsItsOwnCopy) {
  TempHome home;
  put_file(home / ".hermes/config.yaml", "shared: &p\n  model: m1\n  timeout: 5\nproviders: *p\n");
  ASSERT_TRUE(write_tool_provider_config("hermes-agent", kUrl, kKey, home.env).ok());
  EXPECT_EQ(file_text(home / ".hermes/config.yaml"),
            "shared: &p\n  model: m1\n  timeout: 5\nproviders:\n  model: m1\n  timeout: 5\n"
            "  base_url: \"https://api.example.test/v1/\"\n  api_key: \"sk-test-123\"\n");
}

TEST(Writer, FileModes) {
  TempHome home;
  ASSERT_TRUE(write_tool_provider_config("codex", kUrl, kKey, home.env).ok());
  // A new file holds a secret, so it is readable and writable by its owner alone.
  EXPECT_EQ(file_mode(home / ".codex/config.json"), 0600u);

  // The mode is set explicitly, since that of a newly made file depends on the umask. 0640 differs
  // from the 0600 of new files, so the check can tell a kept mode from a default one.
  put_file(home / ".qoder/credentials.json", "{}");
  ::chmod((home / ".qoder/credentials.json").c_str(), 0640);
  ASSERT_TRUE(write_tool_provider_config("qoder-cli", kUrl, kKey, home.env).ok());
  EXPECT_EQ(file_mode(home / ".qoder/credentials.json"), 0640u);
}

// Moving a temporary file onto the link's own path would replace the link with a regular file and
// cut it off from the dotfiles copy. The write has to land on the file the link points to, and
// theme must survive there.
TEST(Writer, ALinkedFileStaysALink) {
  TempHome home;
  put_file(home / "dotfiles/codex.json", R"({"theme": "dark"})");
  std::filesystem::create_directories(home / ".codex");
  std::filesystem::create_symlink(home / "dotfiles/codex.json", home / ".codex/config.json");
  ASSERT_TRUE(write_tool_provider_config("codex", kUrl, kKey, home.env).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(home / ".codex/config.json"));
  EXPECT_EQ(file_text(home / "dotfiles/codex.json"),
            "{\n  \"api_key\": \"sk-test-123\",\n  \"base_url\": "
            "\"https://api.example.test/v1/\",\n  \"theme\": \"dark\"\n}");
}

TEST(Writer, WriteFailuresLeaveTheTargetAndReportTheStep) {
  TempHome home;
  // A folder where the file should be: the move fails, the full temp file stays.
  std::filesystem::create_directories(home / ".gemini/settings.toml");
  // A regular file cannot be renamed over a folder, so everything up to the last step succeeds and
  // only the move fails.
  Status st = write_tool_provider_config("gemini-cli", kUrl, kKey, home.env);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("重命名文件失败: ", 0), 0u) << st.error();
  // The temporary name replaces the extension, from settings.toml to settings.tmp. Its text is the
  // complete new config, which shows that the failure came after the write.
  EXPECT_EQ(file_text(home / ".gemini/settings.tmp"), gemini_settings_toml(kUrl, kKey));

  // A file where the tool's folder should be.
  TempHome home2;
  // A regular file blocks the folder's name, so the call fails earlier, with a message that names
  // the folder and not the config file.
  put_file(home2 / ".gemini", "x");
  st = write_tool_provider_config("gemini-cli", kUrl, kKey, home2.env);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("创建目录失败 " + (home2 / ".gemini").string() + ": ", 0), 0u)
      << st.error();

  TempHome home3;
  put_file(home3 / ".codex/config.json", "{\"a\": 1}");
  // ENOSPC, the error for a full disk, is injected at the write step. Locals are destroyed in
  // reverse order, so scoped must be declared after failing to end before the object it was given.
  FailingFileOps failing(FailingFileOps::Step::write, ENOSPC);
  ScopedFileOps scoped(failing);
  st = write_tool_provider_config("codex", kUrl, kKey, home3.env);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("写入临时文件失败: ", 0), 0u) << st.error();
  // The old config is still whole because the failed write went to the temporary file.
  EXPECT_EQ(file_text(home3 / ".codex/config.json"), "{\"a\": 1}");
}

}  // namespace
}  // namespace tarnwick
