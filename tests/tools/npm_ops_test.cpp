/*
 * Checks how the four npm commands build their arguments and turn npm's result into a message. A
 * table of commands lets the same success, failure and missing-npm checks run over all four, with
 * a fake npm that logs its arguments and prints chosen text. Later tests cover requests that are
 * refused before npm starts, and how a tool id leads to a package name.
 */
#include "tools/npm_ops.h"

#include <gtest/gtest.h>

#include "tool_catalogue/tool_catalogue.h"
#include "tools/tool_fixture.h"

namespace tarnwick {
namespace {

using namespace test;

// A fake npm that appends its arguments (one per line, then "--") to a log,
// and prints the chosen texts with the chosen exit code.
struct FakeNpm {
  ToolEnv te;
  std::filesystem::path log = te.root / "npm.log";

  FakeNpm(const std::string& out, const std::string& err, int code) {
    // The texts go through files that the script prints with cat, so newlines and quotes in them
    // need no shell escaping.
    write_text(te.root / "out.txt", out);
    write_text(te.root / "err.txt", err);
    // The log is appended to, and each run ends with its own "--" line. A second run would add
    // more lines, so comparing the whole log also proves that npm ran exactly once.
    te.tool("npm", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                       "'; done\n"
                       "echo -- >> '" +
                       log.string() +
                       "'\n"
                       "cat '" +
                       (te.root / "out.txt").string() + "'\ncat '" +
                       (te.root / "err.txt").string() + "' >&2\nexit " + std::to_string(code) +
                       "\n");
    // The system folders are needed for cat. The fake folder comes first so that its npm is the
    // one found.
    te.env.set("PATH", te.bin.string() + ":/usr/bin:/bin");
  }
  std::vector<std::string> calls() const { return read_lines(log); }
  // Even a run without arguments writes the closing "--", so a missing log means npm was never
  // started.
  bool ran() const { return std::filesystem::exists(log); }
};

// One row per command. argv is the expected log and includes the closing "--", failed is the
// prefix put before npm's stderr, and trims tells whether that stderr is stripped of outer
// whitespace.
struct Command {
  const char* name;
  std::function<Result<std::string>(const Env&)> run;
  std::vector<std::string> argv;
  std::string done;
  std::string failed;
  bool trims;
};

// The upgrade row passes only a tool id. The package comes from the tool table and gains a suffix:
// qoder-cli becomes @qoder-ai/qodercli@latest.
const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"install_npm_tool",
       [](const Env& e) { return install_npm_tool("codex", "@openai/codex", e); },
       {"install", "-g", "@openai/codex", "--"},
       "安装完成",
       "安装失败: ",
       true},
      {"upgrade_npm_tool",
       [](const Env& e) { return upgrade_npm_tool("qoder-cli", e); },
       {"install", "-g", "@qoder-ai/qodercli@latest", "--"},
       "升级完成",
       "升级失败: ",
       true},
      {"uninstall_npm_tool",
       [](const Env& e) { return uninstall_npm_tool("openclaw", e); },
       {"uninstall", "-g", "openclaw", "--"},
       "卸载完成",
       "卸载失败: ",
       true},
      {"install_npm_package",
       [](const Env& e) { return install_npm_package("@google/gemini-cli", e); },
       {"install", "-g", "@google/gemini-cli", "--"},
       "@google/gemini-cli 安装成功",
       "安装失败: ",
       false},
  };
  return all;
}

TEST(NpmOps, SuccessDropsWarningsAndStdout) {
  for (const auto& c : commands()) {
    // A new fake for each command keeps the logs apart.
    FakeNpm npm("added 1 package\n", "npm WARN deprecated thing\n", 0);
    auto r = c.run(npm.te.env);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.done) << c.name;
    EXPECT_EQ(npm.calls(), c.argv) << c.name;
  }
}

TEST(NpmOps, FailureCarriesStderrTrimmedExceptForInstallPackage) {
  // The text starts with an ideographic space (U+3000) and ends with a space and a newline, so
  // trimming has to handle Unicode whitespace. The newline between the two lines must stay.
  const std::string err = "\u3000npm ERR! code E404\nnpm ERR! 404 Not Found \n";
  for (const auto& c : commands()) {
    FakeNpm npm("stdout is never shown\n", err, 1);
    auto r = c.run(npm.te.env);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.failed + (c.trims ? "npm ERR! code E404\nnpm ERR! 404 Not Found" : err))
        << c.name;
  }
  for (const auto& c : commands()) {
    // With no stderr the message is the bare prefix; the exit code 7 is not mentioned.
    FakeNpm npm("", "", 7);
    auto r = c.run(npm.te.env);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.failed) << c.name;
  }
}

TEST(NpmOps, MissingOrBrokenNpm) {
  for (const auto& c : commands()) {
    ToolEnv te;  // PATH holds only an empty folder
    auto r = c.run(te.env);
    ASSERT_FALSE(r.ok()) << c.name;
    // A missing npm is reported like a failed run, under the command's usual prefix.
    EXPECT_EQ(r.error(), c.failed + "npm: command not found") << c.name;
  }
  // Found but not startable: its interpreter is missing.
  ToolEnv te;
  // The file exists and is executable, but the system answers error 2 because of the interpreter.
  // This start failure has its own wording, different from the prefix used when npm runs and
  // fails.
  write_text(te.bin / "npm", "#!/nonexistent/interpreter\n");
  ::chmod((te.bin / "npm").c_str(), 0755);
  EXPECT_EQ(install_npm_tool("x", "pkg", te.env).error(),
            "无法执行 npm install: No such file or directory (os error 2)");
  EXPECT_EQ(uninstall_npm_tool("codex", te.env).error(),
            "无法执行 npm uninstall: No such file or directory (os error 2)");
  EXPECT_EQ(install_npm_package("pkg", te.env).error(),
            "执行失败: No such file or directory (os error 2)");
}

TEST(NpmOps, RefusalsComeFirstAndRunNothing) {
  // This npm would succeed if it were called, so each error below must come from the checks made
  // before it.
  FakeNpm npm("", "", 0);
  const Env& env = npm.te.env;
  // The package name is acceptable here, so the refusal depends on the tool id alone.
  EXPECT_EQ(install_npm_tool("deepseek-cli", "some-pkg", env).error(),
            "DeepSeek CLI 是内置工具，无需安装");
  // The package is empty as well, yet the message about the download page wins over the general
  // one for an empty package.
  EXPECT_EQ(install_npm_tool("claude-desktop", "", env).error(),
            std::string("Claude Desktop 请从 ") + kClaudeDesktopDownloadUrl + " 下载安装");
  EXPECT_EQ(install_npm_tool("codex", "", env).error(), "此工具不支持自动安装");
  EXPECT_EQ(upgrade_npm_tool("claude-desktop", env).error(), "unknown tool");
  EXPECT_EQ(upgrade_npm_tool("Codex", env).error(), "unknown tool");
  EXPECT_EQ(uninstall_npm_tool("claude-desktop", env).error(),
            "Claude Desktop 需通过 Windows「设置 → 应用」卸载");
  EXPECT_EQ(uninstall_npm_tool(" codex", env).error(), "unknown tool");
  // A name with spaces or shell characters is refused, and so is one with a leading dash, which
  // npm would read as an option. Both install commands quote the rejected name in full.
  for (const std::string bad : {"x; rm -rf ~", "--prefix=/tmp/evil", "$(id)", "a && b"}) {
    EXPECT_EQ(install_npm_package(bad, env).error(), "无效的包名: " + bad);
    EXPECT_EQ(install_npm_tool("codex", bad, env).error(), "无效的包名: " + bad);
  }
  EXPECT_FALSE(npm.ran());
}

TEST(NpmOps, ToolIdIsNotLookedUpForInstallAndDeepSeekUsesItsPackage) {
  {
    FakeNpm npm("", "", 0);
    // Install accepts an id that is in no table and hands over the package text as given, version
    // included.
    EXPECT_EQ(*install_npm_tool("not-a-tool", "left-pad@1.3.0", npm.te.env), "安装完成");
    EXPECT_EQ(npm.calls(), (std::vector<std::string>{"install", "-g", "left-pad@1.3.0", "--"}));
  }
  {
    FakeNpm npm("", "", 0);
    // The variable replaces the default package name, and the upgrade still adds @latest to it.
    // Install refuses this tool, but upgrade does not.
    npm.te.env.set("TARNWICK_DEEPSEEK_CLI_PACKAGE", "@someone/deepseek");
    EXPECT_EQ(*upgrade_npm_tool("deepseek-cli", npm.te.env), "升级完成");
    EXPECT_EQ(npm.calls(),
              (std::vector<std::string>{"install", "-g", "@someone/deepseek@latest", "--"}));
  }
}

}  // namespace
}  // namespace tarnwick
