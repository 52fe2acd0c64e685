/*
 * Pins which strings is_valid_npm_spec accepts as a package to install, using one table that must
 * pass and one that must fail. Each entry is streamed into its expectation, so a failure prints
 * the input that broke the rule.
 */
#include "common/npm_name.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace tarnwick {
namespace {

TEST(NpmName, OnlyARegistryPackageIsHandedToNpm) {
  // The last two entries sit exactly on the length limit of 214 characters. The scope counts
  // towards it: "@s/" is 3 and 211 more make 214.
  for (const std::string& ok : std::initializer_list<std::string>{
           "yarn", "opencode-ai", "@anthropic-ai/claude-code", "@qoder-ai/qodercli", "0x",
           "a.b_c-d", "left-pad@1.3.0", "@openai/codex@latest", "@scope/pkg@1.2.3", "pkg@^1.2.0",
           "pkg@>=1.0.0 <2", "pkg@1.x || 2.x", "pkg@next", "pkg@~1.2", "pkg@~", "pkg@1.0.0-RC.1",
           std::string(214, 'a'), "@s/" + std::string(211, 'a')}) {
    EXPECT_TRUE(is_valid_npm_spec(ok)) << ok;
  }
  // "~" alone is refused here while "pkg@~" passes above, so the name and the part after "@"
  // follow different rules.
  for (const std::string& bad : std::initializer_list<std::string>{
           // Options and addresses.
           "", "-g", "--registry=http://x", "--prefix=/tmp", "http://example.invalid/x.tgz",
           "file:../x", "git+ssh://git@host/x.git", "github:user/repo", "user/repo",
           // What npm reads as a folder or a file on disk.
           ".", "..", ".config", "~", "./local", "/abs/path", "../up", "pkg@..", "pkg@.", "@s/p@..",
           "pkg@./x", "x.tgz", "x.TAR", "x.tar.gz", "pkg@x.tgz", "@s/p@1.0.tar",
           // Not a name npm publishes.
           "_under", "-dash", "JSONStream", "Pkg", "a.b_c~d", "@Scope/x", "@_s/x", "@.s/x",
           "node_modules", "favicon.ico", "@/x", "@scope", "@scope/", "@scope/a/b", "pkg@",
           "pkg@-x", "pkg@1.0;id", "a b", "a&b", "a\"b", "$(x)", "pkg\n", "名字", "x#y",
           std::string(215, 'a'), "@s/" + std::string(212, 'a')}) {
    EXPECT_FALSE(is_valid_npm_spec(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarnwick
