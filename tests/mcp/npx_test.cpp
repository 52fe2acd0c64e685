// Finding npx-cli.js and reading a server's stored argument text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/env.h"
#include "mcp/mcp_fixture.h"
#include "mcp/npx.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Each case ends the search at a different stage: a setting that exists wins, a missing one falls
// through to the fixed places in their order, and when none of those exist the answer comes from
// node on PATH.
TEST(FindNpxCli, SettingThenFixedPlacesThenNodeOnPath) {
  fs::path root = make_temp_dir("npx");
  // A prefix as nvm or a tarball lays it out, with node reached through a link.
  fs::path prefix = root / "node-v20";
  spit(prefix / "bin/node", "#!/bin/sh\n");
  ::chmod((prefix / "bin/node").c_str(), 0755);
  fs::path from_node = prefix / "lib/node_modules/npm/bin/npx-cli.js";
  spit(from_node, "");
  fs::create_directories(root / "path");
  // The folder on PATH holds only this link and no npm tree beside it, so from_node can be found
  // only by following the link to prefix/bin/node and going on from there to prefix/lib.
  fs::create_symlink(prefix / "bin/node", root / "path/node");
  fs::path fixed = root / "fixed/npx-cli.js";
  spit(fixed, "");
  fs::path setting = root / "setting/npx-cli.js";
  spit(setting, "");

  MapEnv with_node({{"PATH", (root / "path").string()}});
  // The folder root/empty is not created, so no node turns up on this PATH.
  MapEnv without_node({{"PATH", (root / "empty").string()}});
  struct Case {
    std::string setting;
    std::vector<fs::path> fixed;
    const Env* env;
    std::string expected;
  } cases[] = {
      {setting.string(), {fixed}, &with_node, setting.string()},
      {(root / "missing.js").string(), {root / "nope.js", fixed}, &with_node, fixed.string()},
      {"", {root / "nope.js"}, &with_node, from_node.string()},
      {"", {}, &without_node, kNpxNotFoundText},
  };
  for (const auto& c : cases) {
    auto r = find_npx_cli({c.setting, c.fixed, c.env});
    EXPECT_EQ(r.ok() ? *r : r.error(), c.expected) << c.setting;
  }

  // node on PATH whose prefix holds no npm.
  fs::remove(from_node);
  auto r = find_npx_cli({"", {}, &with_node});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kNpxNotFoundText);
}

// The parse is all or nothing: ["a", 1] gives an empty list rather than "a" alone, and text after
// the closing bracket voids the list unless it is blank. Empty texts and the %USERPROFILE%
// spelling come back unchanged.
TEST(ParseMcpArgs, OnlyAnArrayOfTextsCounts) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<std::string> text;
    V expected;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {R"(["-y", "everart"])", {"-y", "everart"}},
      {R"(["%USERPROFILE%\\docs", "a b", ""])", {"%USERPROFILE%\\docs", "a b", ""}},
      {"[]", {}},
      {"not json", {}},
      {"[1, 2]", {}},
      {R"(["a", 1])", {}},
      {R"("a")", {}},
      {R"({"a": "b"})", {}},
      {R"(["a"] x)", {}},
      {R"(["a"]  )", {"a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_mcp_args(c.text), c.expected) << c.text.value_or("<none>");
}

}  // namespace
}  // namespace tarnwick
