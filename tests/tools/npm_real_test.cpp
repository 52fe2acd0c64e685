// The real npm against a loopback registry: install, detection, versions,
// diagnosis, upgrade and removal of one fake tool, end to end.
#include <gtest/gtest.h>

#include "support/npm_registry_standin.h"
#include "tools/conflicts.h"
#include "tools/detection.h"
#include "tools/npm_ops.h"
#include "tools/tool_fixture.h"
#include "tools/versions.h"

namespace tarnwick {
namespace {

using namespace test;

// The registry offers one package in two versions, which gives the upgrade somewhere to go. It is
// declared first, so it is ready when the constructor reads its address and is destroyed last.
struct RealNpm {
  NpmRegistryStandIn registry{{{"@openai/codex", "codex", {"1.2.0", "1.3.0"}}}};
  ToolEnv te;
  std::filesystem::path prefix = te.root / "global";

  RealNpm() {
    // npm places global commands in the prefix's bin folder, so that folder must be on PATH for
    // the installed tool to be found.
    te.env.set("PATH", (prefix / "bin").string() + ":/usr/bin:/bin");
    // npm reads npm_config_ variables as settings. These keep the packages, cache and user config
    // inside the temporary root, away from the developer's own npm setup.
    te.env.set("npm_config_registry", registry.base_url() + "/");
    te.env.set("npm_config_prefix", prefix.string());
    te.env.set("npm_config_cache", (te.root / "cache").string());
    te.env.set("npm_config_userconfig", (te.root / "npmrc").string());
    te.env.set("npm_config_update_notifier", "false");
    te.env.set("npm_config_fund", "false");
    // An audit would send a POST request, and the test expects to see nothing but GET.
    te.env.set("npm_config_audit", "false");
    // Detection wants the config folder as well as the command, and installing the package does
    // not create it.
    std::filesystem::create_directories(te.home / ".codex");
  }
};

TEST(RealNpm, InstallDetectDiagnoseUpgradeUninstall) {
  RealNpm n;
  const Env& env = n.te.env;
  const auto shim = n.prefix / "bin/codex";

  // Pinning the older version leaves 1.3.0 available for the upgrade step.
  auto installed = install_npm_package("@openai/codex@1.2.0", env);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(*installed, "@openai/codex@1.2.0 安装成功");
  ASSERT_TRUE(std::filesystem::exists(shim));

  EXPECT_EQ(detect_installed_tools(env), std::vector<std::string>{"codex"});
  EXPECT_EQ(get_tool_local_version("codex", env).value(), "1.2.0");
  // The three values are the local version, the newest one in the registry and whether an upgrade
  // is available.
  EXPECT_EQ(check_tool_upgrade("codex", std::nullopt, kNpmRegistryTimeout, env).dump(),
            R"(["1.2.0","1.3.0",true])");

  auto report = diagnose_tool_conflicts("codex", env);
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ(report->items.size(), 1u);  // PATH's copy and npm's prefix copy are one
  EXPECT_EQ(report->default_path, shim.string());
  EXPECT_EQ(report->items[0].version, "codex 1.2.0");
  EXPECT_FALSE(report->has_conflict);

  auto upgraded = upgrade_npm_tool("codex", env);
  ASSERT_TRUE(upgraded.ok()) << upgraded.error();
  EXPECT_EQ(*upgraded, "升级完成");
  // The upgrade asks for the latest version, so the local answer moves from 1.2.0 to 1.3.0.
  EXPECT_EQ(get_tool_local_version("codex", env).value(), "1.3.0");

  auto removed = uninstall_npm_tool("codex", env);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, "卸载完成");
  EXPECT_FALSE(std::filesystem::exists(shim));
  // The .codex folder is still there; losing the command alone is enough to drop the tool.
  EXPECT_TRUE(detect_installed_tools(env).empty());

  // Everything npm asked for went to the loopback registry.
  for (const auto& r : n.registry.requests()) EXPECT_EQ(r.method, "GET") << r.target;
  // Without this, the loop above would also pass if no request had arrived.
  EXPECT_FALSE(n.registry.requests().empty());
}

TEST(RealNpm, UnknownPackageShowsNpmsOwnError) {
  RealNpm n;
  auto r = install_npm_tool("codex", "no-such-package-here", n.te.env);
  ASSERT_FALSE(r.ok());
  // Finding the prefix at position 0 means the message starts with it. Of npm's own text only the
  // E404 code is checked.
  EXPECT_EQ(r.error().rfind("安装失败: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("E404"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tarnwick
