// A configuration that YAML forbids, or whose top level is a tagged type other
// than a plain mapping, is refused and left exactly as the user wrote it: a
// lenient reader would "repair" it on the next switch and change their text.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "config_writer/tool_config.h"
#include "test_files.h"

namespace tarnwick {
namespace {

using test::file_text;
using test::put_file;
using test::TempHome;

struct Refused {
  const char* label;
  const char* text;
  const char* cause;  // the start of the text after "<path>: "
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.label; }

class YamlRefusal : public ::testing::TestWithParam<Refused> {};

TEST_P(YamlRefusal, RefusedAndUntouched) {
  const Refused& c = GetParam();
  TempHome home;
  auto path = home / ".hermes/config.yaml";
  put_file(path, c.text);
  Status st =
      write_tool_provider_config("hermes-agent", "https://api.example.test/v1", "sk-1", home.env);
  ASSERT_FALSE(st.ok()) << "accepted:\n" << file_text(path);
  EXPECT_EQ(st.error().rfind("解析配置文件失败 " + path.string() + ": " + c.cause, 0), 0u)
      << st.error();
  EXPECT_EQ(file_text(path), c.text);
  EXPECT_FALSE(std::filesystem::exists(atomic_temp_path(path)));
}

INSTANTIATE_TEST_SUITE_P(
    Invalid, YamlRefusal,
    ::testing::Values(
        // A line without ":" after a mapping is neither a member nor a value.
        Refused{"bare_word_after_nested_map", "top1:\n  key1: val1\ntop2\n",
                "YAML 语法错误（第 3 行"},
        Refused{"bare_word_after_multi_line_value", "foo:\n  bar\ninvalid\n",
                "YAML 语法错误（第 3 行"},
        // One parser takes the word for the value, the other for a key.
        Refused{"bare_word_after_empty_value", "top: 1\nkey:\nbare\n", "YAML 的含义无法确定"},
        Refused{"unclosed_double_quote", "a: 1\nkey: \"missing closing quote\n",
                "YAML 语法错误（第 2 行"},
        Refused{"comment_glued_to_quoted_value", "key: \"value\"# comment\n",
                "YAML 语法错误（第 1 行"},
        Refused{"flow_items_in_column_0", "key: [\na,\nb]\n", "YAML 语法错误（第 2 行"},
        Refused{"comment_glued_to_block_indicator", "block: ># comment\n  text\n",
                "YAML 语法错误（第 1 行"},
        Refused{"undefined_escape", "key: \"it\\'s\"\n", "YAML 语法错误（第 1 行"},
        Refused{"set", "--- !!set\n? a\n? b\n", "顶层不是 YAML 映射"},
        Refused{"ordered_map", "--- !!omap\nfirst: 1\nsecond: 2\n", "顶层不是 YAML 映射"},
        Refused{"local_tag", "--- !settings\nproviders: {}\n", "顶层不是 YAML 映射"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tarnwick
