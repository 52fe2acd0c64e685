/*
 * Checks how a GPU is recognised from the entries of a device directory, and how the lack of one
 * changes the environment only until renderer_chosen_after_app is called. The cases build
 * throwaway directories with dev_with and pass them in place of /dev, so the machine's own
 * hardware has no say. The choice travels in process-wide environment variables, which is why the
 * fixture clears them around its tests.
 */
#include "shell/renderer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace tarnwick::shell {
namespace {

namespace fs = std::filesystem;

// An entry ending in '/' becomes a directory, any other a one-byte regular file: "dri/card0" makes
// dri/ first, then card0 in it.
fs::path dev_with(const std::vector<std::string>& entries) {
  fs::path dev = test::make_temp_dir("dev");
  for (const auto& e : entries) {
    if (e.back() == '/') {
      fs::create_directories(dev / e);
    } else {
      fs::create_directories((dev / e).parent_path());
      std::ofstream(dev / e).put('\0');
    }
  }
  return dev;
}

TEST(Renderer, AGpuIsADrmDeviceOrNvidiasControlNode) {
  struct Case {
    std::vector<std::string> entries;
    bool gpu;
  } cases[] = {
      {{}, false},
      {{"dri/"}, false},
      {{"dri/by-path/"}, false},
      {{"null", "tty0", "fb0"}, false},
      {{"dri/renderD128"}, true},
      {{"dri/card0"}, true},
      {{"nvidiactl"}, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& e : c.entries) shown += e + " ";
    EXPECT_EQ(gpu_device_present(dev_with(c.entries)), c.gpu) << shown;
  }
  EXPECT_FALSE(gpu_device_present(test::make_temp_dir("dev") / "missing"));
}

class RendererChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) ::unsetenv(v);
  }
  // A test that stops at a failed ASSERT skips its own call of renderer_chosen_after_app; the call
  // here ends a pending choice before the next test.
  void TearDown() override {
    renderer_chosen_after_app();
    for (const char* v : kVars) ::unsetenv(v);
  }
  static constexpr const char* kVars[] = {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND",
                                          "QT_XCB_GL_INTEGRATION"};
};

TEST_F(RendererChoice, WithoutAGpuOpenGlIsOffOnlyWhileTheApplicationStarts) {
  ASSERT_TRUE(choose_renderer_before_app(dev_with({})));
  ASSERT_NE(::getenv("QT_XCB_GL_INTEGRATION"), nullptr);
  EXPECT_STREQ(::getenv("QT_XCB_GL_INTEGRATION"), "none");
  renderer_chosen_after_app();
  EXPECT_EQ(::getenv("QT_XCB_GL_INTEGRATION"), nullptr);
}

TEST_F(RendererChoice, AGpuOrTheUsersOwnChoiceLeavesEverythingAsItIs) {
  EXPECT_FALSE(choose_renderer_before_app(dev_with({"dri/renderD128"})));
  EXPECT_EQ(::getenv("QT_XCB_GL_INTEGRATION"), nullptr);

  for (const char* v : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QT_XCB_GL_INTEGRATION"}) {
    ::setenv(v, "glx", 1);
    EXPECT_FALSE(choose_renderer_before_app(dev_with({}))) << v;
    // Nothing was chosen, so this call must leave the user's value in place, not unset it.
    renderer_chosen_after_app();
    EXPECT_STREQ(::getenv(v), "glx") << v;
    ::unsetenv(v);
  }
}

}  // namespace
}  // namespace tarnwick::shell
