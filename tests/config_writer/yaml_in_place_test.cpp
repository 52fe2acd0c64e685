// A switch edits the user's YAML file in place: the owned values change and
// every other byte (comments, blank lines, flow mappings, line ends) stays.
// Where an edit in place is not sound the whole file is rewritten, and that
// rewrite stays correct.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "config_writer/tool_config.h"
#include "test_files.h"

namespace tarnwick {
namespace {

using test::file_text;
using test::put_file;
using test::TempHome;

const std::string kUrl = "https://api.example.test/v1/";
const std::string kKey = "sk-test-123";
// The values as they should appear in the file, in double quotes, even where the old value was
// plain or in single quotes.
const char* kUrlQ = "\"https://api.example.test/v1/\"";
const char* kKeyQ = "\"sk-test-123\"";

struct Case {
  const char* label;
  std::string before;
  std::string after;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Fills the placeholders in an expected text. Each search restarts at the beginning, which ends
// only because neither replacement contains a placeholder itself.
std::string sub(std::string s) {
  for (auto [from, to] : {std::pair{"<URL>", kUrlQ}, std::pair{"<KEY>", kKeyQ}}) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from))
      s.replace(at, std::string_view(from).size(), to);
  }
  return s;
}

class YamlInPlace : public ::testing::TestWithParam<Case> {};

TEST_P(YamlInPlace, WholeTextAfterASwitch) {
  const Case& c = GetParam();
  TempHome home;
  auto path = home / ".hermes/config.yaml";
  put_file(path, c.before);
  // Falling back to a rewrite is still a success for the caller; only the resulting text tells the
  // two ways apart.
  ASSERT_TRUE(write_tool_provider_config("hermes-agent", kUrl, kKey, home.env).ok());
  EXPECT_EQ(file_text(path), sub(c.after));
}

// Missing members are added in the order base_url, api_key, model, after the last existing one.
// With base_url and model present, only api_key is added, behind model. An existing model keeps
// its value; a missing one becomes an empty string. New lines copy the indent and line ends around
// them, so the crlf case gains an api_key line ending in \r\n, and a file without a final line end
// gets one before providers is appended. In the fallback cases the leading comment is gone from
// the expected text, which proves that the rewrite ran.
INSTANTIATE_TEST_SUITE_P(
    Files, YamlInPlace,
    ::testing::Values(
        Case{"comments_everywhere",
             "# my notes\n\nmodel_default: x   # keep\n\n# above providers\nproviders:  # head\n"
             "  # inside\n  base_url: http://old/v1   # old url\n\n  api_key: 'old'  # old key\n"
             "  model: m1\n\n# after\nother: {a: 1, b: [2, 3]}\n",
             "# my notes\n\nmodel_default: x   # keep\n\n# above providers\nproviders:  # head\n"
             "  # inside\n  base_url: <URL>   # old url\n\n  api_key: <KEY>  # old key\n"
             "  model: m1\n\n# after\nother: {a: 1, b: [2, 3]}\n"},
        Case{"flow_providers", "a: 1\nproviders: {base_url: x, model: m}  # flow\nb: 2\n",
             "a: 1\nproviders: {base_url: <URL>, model: m, api_key: <KEY>}  # flow\nb: 2\n"},
        Case{"empty_flow_providers", "providers: {}\n",
             "providers: {base_url: <URL>, api_key: <KEY>, model: \"\"}\n"},
        Case{
            "crlf", "# c\r\nproviders:\r\n  base_url: x\r\n  model: m\r\nz: 1\r\n",
            "# c\r\nproviders:\r\n  base_url: <URL>\r\n  model: m\r\n  api_key: <KEY>\r\nz: 1\r\n"},
        Case{"missing_providers", "# only this\nname: me\n",
             "# only this\nname: me\nproviders:\n  base_url: <URL>\n  api_key: <KEY>\n  model: "
             "\"\"\n"},
        Case{"missing_providers_no_final_line_end", "name: me",
             "name: me\nproviders:\n  base_url: <URL>\n  api_key: <KEY>\n  model: \"\"\n"},
        Case{"missing_api_key_deeper_indent",
             "providers:\n    model: m\n    base_url: u\n    # end of providers\nnext: 1\n",
             "providers:\n    model: m\n    base_url: <URL>\n    api_key: <KEY>\n"
             "    # end of providers\nnext: 1\n"},
        Case{"null_values", "providers:\n  base_url:\n  api_key: # none yet\n  model: m\n",
             "providers:\n  base_url: <URL>\n  api_key: <KEY> # none yet\n  model: m\n"},
        Case{"cjk_comments", "# 我的配置\nproviders:\n  # 密钥\n  api_key: 旧\n  model: m\n",
             "# 我的配置\nproviders:\n  # 密钥\n  api_key: <KEY>\n  model: m\n  base_url: <URL>\n"},
        // An aliased providers mapping is shared with its anchor's other users:
        // the rewrite gives the member its own copy.
        Case{"alias_providers_falls_back",
             "# gone in a rewrite\nbase: &p\n  model: m\nproviders: *p\n",
             "base: &p\n  model: m\nproviders:\n  model: m\n  base_url: <URL>\n  api_key: <KEY>\n"},
        // A block scalar spans lines: the rewrite replaces it whole.
        Case{"block_scalar_api_key_falls_back",
             "# gone in a rewrite\nproviders:\n  api_key: |\n    old\n    key\n  model: m\n",
             "providers:\n  api_key: <KEY>\n  model: m\n  base_url: <URL>\n"},
        // A plain scalar over two lines: the check after the edit finds the
        // difference and the rewrite runs.
        Case{"multi_line_plain_falls_back",
             "# gone in a rewrite\nproviders:\n  base_url: one\n    two\n  model: m\n",
             "providers:\n  base_url: <URL>\n  model: m\n  api_key: <KEY>\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// The first switch brings the file to the program's own form, with both values quoted. The second
// passes the same URL and a new key, so one line may differ.
TEST(YamlInPlace, ASecondSwitchChangesExactlyOneLine) {
  TempHome home;
  auto path = home / ".hermes/config.yaml";
  put_file(path, "# keep\nproviders:\n  base_url: x\n  api_key: y\n  model: m\nz: 1\n");
  ASSERT_TRUE(write_tool_provider_config("hermes-agent", kUrl, kKey, home.env).ok());
  std::string first = file_text(path);
  ASSERT_TRUE(write_tool_provider_config("hermes-agent", kUrl, "sk-other", home.env).ok());
  std::string second = file_text(path);
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // Collects the text before each line feed; anything after the last one is dropped, which loses
    // nothing here because the file ends in a line feed.
    for (size_t nl = s.find('\n'); nl != std::string::npos; nl = s.find('\n', start)) {
      out.push_back(s.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  };
  auto a = lines(first), b = lines(second);
  // Must come before the loop, which indexes b by the size of a. It also rules out an added or
  // removed line.
  ASSERT_EQ(a.size(), b.size());
  int differing = 0;
  // Each comparison adds 0 or 1, so the sum is the number of changed lines.
  for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  EXPECT_EQ(differing, 1);
  // The count alone does not say which line changed; this shows that it is the key, with its
  // indent intact.
  EXPECT_NE(second.find("  api_key: \"sk-other\"\n"), std::string::npos) << second;
}

}  // namespace
}  // namespace tarnwick
