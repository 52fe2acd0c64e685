/*
 * Covers reading tool settings back from disk: the plain text search for one value, the masking of
 * keys, the per-tool summary and the list of configuration files. Most tests build a TempHome and
 * pass its env to both writers and readers, so they touch only that folder. The summary tests rely
 * on the search and masking rules that the first two tests pin down.
 */
#include "config_writer/config_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config_writer/tool_config.h"
#include "test_files.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {
namespace {

using test::put_file;
using test::TempHome;

// The search does not parse JSON. It finds the quoted name directly followed by a colon, skips
// white space and further colons, then takes either a quoted value or a run of word characters.
// That is why 1.5 yields "1", the dot ending the run, and why a space before the colon finds
// nothing. Escapes are not understood: in "a\"b" the value ends at the first quote and keeps the
// backslash.
TEST(ReadConfigValue, TextSearchRules) {
  struct Case {
    const char* content;
    const char* name;
    // An empty string means the value was found and is empty; nullopt means no value could be
    // read.
    std::optional<std::string> want;
  } cases[] = {
      {R"({"base_url": "https://h.test:8443/v1/x"})", "base_url", "https://h.test:8443/v1/x"},
      {R"({"n": 1.5})", "n", "1"},
      {R"({"n": true})", "n", "true"},
      {"{\"n\":\u3000: \t v\u00e9-_:/9,}", "n", "v\u00e9-_:/9"},
      {R"({"n": ""})", "n", ""},
      {R"({"n": "a\"b"})", "n", "a\\"},
      {R"({"n": "unterminated)", "n", std::nullopt},
      {R"({"n": {"x": 1}})", "n", std::nullopt},
      {R"({"n" : "spaced"})", "n", std::nullopt},
      {R"({"n":   )", "n", std::nullopt},
      // Only the first occurrence counts, wherever it stands.
      {R"({"s": {"n": "nested"}, "n": "top"})", "n", "nested"},
      {R"({"s": "see "n":inner", "n": "top"})", "n", "inner"},
      {R"(n = "toml")", "n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_config_value(c.content, c.name), c.want) << c.content;
}

// Up to eight characters are hidden entirely; from nine on, the first and last four are shown. The
// count is of characters, not bytes: the eight-character Chinese key takes 24 bytes in UTF-8 and
// is still hidden.
TEST(MaskApiKey, ByCharacters) {
  EXPECT_EQ(mask_api_key(""), "****");
  EXPECT_EQ(mask_api_key("12345678"), "****");
  EXPECT_EQ(mask_api_key("123456789"), "1234...6789");
  EXPECT_EQ(mask_api_key("密钥一二三四五六七"), "密钥一二...四五六七");
  EXPECT_EQ(mask_api_key("密钥一二三四五六"), "****");
}

TEST(CurrentToolConfig, ReadsBackWhatTheWritersWrote) {
  TempHome home;
  const std::string url = "https://api.example.test/v1";
  const std::string key = "sk-abcdefghijkl";
  for (const char* tool :
       {"codex", "opencode", "openclaw", "gemini-cli", "claude-code", "hermes-agent"})
    ASSERT_TRUE(write_tool_provider_config(tool, url, key, home.env).ok()) << tool;

  // An unset field means the reader did not find that value, even though the writer was given both
  // a URL and a key. For claude-code, only the key is read back.
  struct Case {
    const char* tool;
    const char* name;
    std::optional<std::string> provider, base_url, masked;
  } cases[] = {
      {"codex", "Codex", std::nullopt, url, "sk-a...ijkl"},
      {"opencode", "OpenCode", std::nullopt, url, "sk-a...ijkl"},
      {"openclaw", "OpenClaw", std::nullopt, std::nullopt, std::nullopt},
      {"gemini-cli", "Gemini CLI", std::nullopt, std::nullopt, std::nullopt},
      {"claude-code", "Claude Code", std::nullopt, std::nullopt, "sk-a...ijkl"},
      // Looked for in config.json, which no writer produces.
      {"hermes-agent", "Hermes Agent", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = get_current_tool_config(c.tool, home.env);
    ASSERT_TRUE(s) << c.tool;
    // Comparing the JSON text checks every field at once, nulls included, and prints both records
    // on a failure.
    EXPECT_EQ(dump_json(to_json(*s)),
              dump_json(to_json(ToolApiSummary{c.tool, c.name, c.provider, c.base_url, c.masked})));
  }
}

TEST(CurrentToolConfig, ProviderFallbacksMissingFilesAndUnknownTools) {
  TempHome home;
  // With only config.json in place, codex takes its values from there under other names:
  // provider_id for the provider, api_base for the URL and OPENAI_API_KEY for the key.
  put_file(home / ".codex/config.json",
           R"({"provider_id": "deepseek", "api_base": "http://a.test", "OPENAI_API_KEY": "x"})");
  auto s = get_current_tool_config("codex", home.env);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->provider_name, "deepseek");
  EXPECT_EQ(s->base_url, "http://a.test");
  // The key is a single character, too short to show any part of it.
  EXPECT_EQ(s->api_key_masked, "****");

  // A missing file still gives a summary, with its values null. No summary at all is kept for
  // unreadable text and for ids without a reader.
  auto missing = get_current_tool_config("opencode", home.env);
  ASSERT_TRUE(missing);
  EXPECT_EQ(dump_json(to_json(*missing)),
            R"({"tool_id":"opencode","tool_name":"OpenCode","provider_name":null,)"
            R"("base_url":null,"api_key_masked":null})");

  // The bytes ff fe are not valid UTF-8, so the whole file is rejected although the key's name is
  // readable.
  put_file(home / ".openclaw/config.json", "\"api_key\": \"\xff\xfe\"");
  EXPECT_FALSE(get_current_tool_config("openclaw", home.env));
  for (const char* id : {"qoder-cli", "deepseek-cli", "claude-desktop", "Codex", ""})
    EXPECT_FALSE(get_current_tool_config(id, home.env)) << id;
}

// One entry per tool whose files a switch writes, in the catalogue's order.
TEST(AllToolConfigs, OneEntryPerWrittenFileWithNullValues) {
  TempHome home;
  auto list = get_all_tool_configs(home.env);
  // Each list is flattened to "id,type;" text, so one comparison covers membership, order, types
  // and duplicates.
  std::string order, want;
  for (const auto& c : list) order += c.tool_id + "," + c.config_type + ";";
  // Catalogue rows with no config file are skipped, as a switch writes nothing for them.
  for (const ToolRow& t : tool_rows())
    if (!t.config_file.empty()) want += t.id + "," + t.config_type + ";";
  EXPECT_EQ(order, want);
  // Listed although no summary reads its file back.
  EXPECT_NE(order.find("qoder-cli,json;"), std::string::npos);
  auto hermes = std::find_if(list.begin(), list.end(),
                             [](const ToolConfigInfo& c) { return c.tool_id == "hermes-agent"; });
  // This has to stop the test, because the next line dereferences the iterator.
  ASSERT_NE(hermes, list.end());
  // The home folder is empty, so the path is where the file would be, not proof that it exists.
  EXPECT_EQ(dump_json(to_json(*hermes)),
            R"({"tool_id":"hermes-agent","tool_name":"Hermes Agent","config_path":")" +
                (home.dir / ".hermes/config.yaml").string() +
                R"(","config_type":"yaml","base_url":null,"api_key":null,"provider_name":null})");
}

}  // namespace
}  // namespace tarnwick
