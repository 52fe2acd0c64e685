// Whether the window can open for this user with the engine's sandbox as the
// environment leaves it; the pairs were checked against the engine itself.
#include "shell/web_sandbox.h"

#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

TEST(WebSandbox, RootNeedsTheSandboxSwitchedOffAsTheEngineReadsIt) {
  struct Case {
    std::map<std::string, std::string> env;
    bool blocks_root;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{{"QTWEBENGINE_DISABLE_SANDBOX", "1"}}, false},
      // Set is enough for the engine, whatever the value.
      {{{"QTWEBENGINE_DISABLE_SANDBOX", "0"}}, false},
      {{{"QTWEBENGINE_DISABLE_SANDBOX", ""}}, false},
      {{{"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}}, true},
      {{{"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu  --no-sandbox"}}, false},
      {{{"QTWEBENGINE_CHROMIUM_FLAGS", "-no-sandbox"}}, false},
      {{{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox=0"}}, false},
      {{{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox--x"}}, true},
      {{{"QTWEBENGINE_CHROMIUM_FLAGS", "no-sandbox"}}, true},
      {{{"QTWEBENGINE_CHROMIUM_FLAGS", "-- --no-sandbox"}}, true},
      {{{"QTWEBENGINE_CHROMIUM_FLAGS", ""}}, true},
  };
  for (const auto& c : cases) {
    MapEnv env(c.env);
    const std::string what = c.env.empty() ? "(nothing)" : c.env.begin()->second;
    EXPECT_EQ(web_sandbox_blocks_window(0, env), c.blocks_root) << what;
    EXPECT_FALSE(web_sandbox_blocks_window(1000, env)) << what;
  }
}

}  // namespace
}  // namespace tarnwick::shell
