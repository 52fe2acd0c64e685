/*
 * Runs the conflict diagnosis against small sh scripts in throwaway folders and checks the order
 * of the reported copies, the default path and the JSON form. A test builds a ToolEnv, places fake
 * programs, points PATH at them and passes that environment in. The last test needs no files: it
 * feeds plain path strings to the classifier.
 */
#include "tools/conflicts.h"

#include <gtest/gtest.h>

#include "tools/tool_fixture.h"

namespace tarnwick {
namespace {

using namespace test;

TEST(Conflicts, NothingFound) {
  ToolEnv te;
  auto r = diagnose_tool_conflicts("codex", te.env);
  ASSERT_TRUE(r.ok()) << r.error();
  // Comparing the dumped text also pins the key order and the null default_path.
  EXPECT_EQ(to_json(*r).dump(), R"({"has_conflict":false,"items":[],"default_path":null})");
  EXPECT_EQ(diagnose_tool_conflicts("claude-desktop", te.env).error(), "unknown tool");
  EXPECT_EQ(diagnose_tool_conflicts("nope", te.env).error(), "unknown tool");
}

TEST(Conflicts, SingleCopyRunnableOrNot) {
  {
    ToolEnv te;
    // The shell's printf turns the escapes into two lines. The report keeps the inner newline and
    // drops the final one.
    te.tool("codex", "printf 'codex 1.0\\nsecond line\\n'\n");
    auto r = diagnose_tool_conflicts("codex", te.env);
    ASSERT_TRUE(r.ok());
    const std::string path = (te.bin / "codex").string();
    EXPECT_EQ(to_json(*r).dump(), R"({"has_conflict":false,"items":[{"source":"system","path":")" +
                                      path +
                                      R"(","version":"codex 1.0\nsecond line","is_default":true,)"
                                      R"("runnable":true}],"default_path":")" +
                                      path + "\"}");
  }
  {
    ToolEnv te;
    te.tool("codex", "echo broken >&2\nexit 1\n");
    auto r = diagnose_tool_conflicts("codex", te.env);
    ASSERT_EQ(r->items.size(), 1u);
    // One copy that cannot run is a conflict by itself, so the flag is more than a count above
    // one.
    EXPECT_TRUE(r->has_conflict);
    EXPECT_FALSE(r->items[0].runnable);
    EXPECT_EQ(r->items[0].version, "无法运行");
  }
  {
    ToolEnv te;  // version on stderr only; nothing at all reads as unknown
    te.tool("codex", "echo ' v2 ' >&2\n");
    te.tool("gemini", "exit 0\n");
    EXPECT_EQ(diagnose_tool_conflicts("codex", te.env)->items[0].version, "v2");
    // The id is gemini-cli, but the program looked for is gemini.
    EXPECT_EQ(diagnose_tool_conflicts("gemini-cli", te.env)->items[0].version, "未知");
  }
}

TEST(Conflicts, SeveralCopiesAlongPathAndNpmPrefix) {
  ToolEnv te;
  const auto py = te.root / "Python/bin";
  const auto prefix = te.root / "npm-global";
  write_script(py / "codex", "echo py\n");
  write_script(prefix / "bin/codex", "echo npm-copy\n");
  te.tool("codex", "echo first\n");
  te.tool("npm", "echo '" + prefix.string() + "'\n");
  // The prefix's bin folder stays off PATH, so the third copy can be found only through what the
  // fake npm prints.
  te.env.set("PATH", te.bin.string() + ":" + py.string());
  auto r = diagnose_tool_conflicts("codex", te.env);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->items.size(), 3u);
  EXPECT_TRUE(r->has_conflict);
  EXPECT_EQ(r->default_path, (te.bin / "codex").string());
  EXPECT_EQ(r->items[0].version, "first");
  EXPECT_TRUE(r->items[0].is_default);
  EXPECT_EQ(r->items[1].source, "pip");
  EXPECT_FALSE(r->items[1].is_default);
  EXPECT_EQ(r->items[2].source, "npm");
  EXPECT_EQ(r->items[2].path, (prefix / "bin/codex").string());
  EXPECT_EQ(r->items[2].version, "npm-copy");
  EXPECT_FALSE(r->items[2].is_default);

  // The npm copy that PATH already listed (spelled differently) is not repeated.
  te.env.set("PATH", prefix.string() + "//bin/:" + te.bin.string());
  r = diagnose_tool_conflicts("codex", te.env);
  // The Python folder has left PATH too, which leaves two copies, in PATH order.
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].version, "npm-copy");
  EXPECT_EQ(r->items[1].version, "first");
}

TEST(Conflicts, ClassifyByPathText) {
  // Text that points to npm wins over Python, as in /opt/Python/npm/codex. Matching is
  // case-sensitive: /opt/Python/bin gives pip, /opt/python/bin gives system.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/lib/node_modules/.bin/codex", "npm"},
      {"/home/u/.npm-global/bin/codex", "npm"},
      {"/opt/Python/npm/codex", "npm"},
      {"/opt/Python/bin/codex", "pip"},
      {"/home/u/.local/pipx/codex", "pip"},
      {"/opt/python/bin/codex", "system"},
      {"/usr/local/bin/codex", "system"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(classify_install_path(path), want) << path;
}

}  // namespace
}  // namespace tarnwick
