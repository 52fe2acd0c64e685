// The window rows through the real dispatcher: what they answer on the wire,
// and what they fall back to when the shell installed no screens or there is
// no display to list windows on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/window_ops.h"
#include "common/base64.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

using Ops = std::vector<std::string>;

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);

// One screen that always grabs and writes the same PNG bytes.
class OneScreen : public ScreenSource {
 public:
  Result<size_t> count_screens() override { return size_t{1}; }
  Result<Image> grab_screen(size_t) override { return Image(std::make_shared<int>(1)); }
  Status write_png(const Image&, const std::filesystem::path& path) override {
    std::ofstream(path, std::ios::binary) << kPng;
    return {};
  }
  void settle(std::chrono::milliseconds) override {}
};

class WindowCommandRows : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    register_window_commands(table);
    set_screen_source(nullptr);
  }
  void TearDown() override { set_screen_source(nullptr); }
};

TEST_F(WindowCommandRows, MainWindowRowsAnswerNullTheRectOrTheMissingWindow) {
  app->set_window_rect("main", WindowRect{-8, -8, 960, 540});
  for (const char* name : {"hide_to_tray", "bring_window_to_front", "toggle_skill_overlay"}) {
    test::Answer a = call(name);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    EXPECT_EQ(a.text, "null") << name;
  }
  testing::internal::CaptureStderr();
  test::Answer rect = call("get_main_window_rect");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rect.text, R"({"height":540.0,"width":960.0,"x":-8.0,"y":-8.0})");
  EXPECT_EQ(err, "[get_main_window_rect] x=-8 y=-8 w=960 h=540\n");

  app->set_window_exists("main", false);
  for (const char* name : {"hide_to_tray", "bring_window_to_front"}) {
    test::Answer a = call(name);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, "未找到主窗口") << name;
  }
  EXPECT_EQ(call("get_main_window_rect").text, "null");
}

// A headless run: both captures fail with the listing's text, and the screen
// capture still brings `main` back after hiding it.
TEST_F(WindowCommandRows, CapturesWithoutInstalledScreensFailAndRestoreMain) {
  test::Answer quick = call("capture_immediate");
  EXPECT_FALSE(quick.ok);
  EXPECT_EQ(quick.value, "获取屏幕列表失败: no display");
  EXPECT_TRUE(app->operations().empty());

  test::Answer full = call("capture_screen");
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.value, "获取屏幕列表失败: no display");
  EXPECT_EQ(app->operations(), (Ops{"hide main", "show main", "focus main"}));
}

TEST_F(WindowCommandRows, CapturesUseTheScreensTheShellInstalled) {
  set_screen_source(std::make_shared<OneScreen>());
  for (const char* name : {"capture_immediate", "capture_screen"}) {
    test::Answer a = call(name);
    ASSERT_TRUE(a.ok) << name << ": " << a.text;
    EXPECT_EQ(a.value, "data:image/png;base64," + base64_encode(kPng)) << name;
  }
}

TEST_F(WindowCommandRows, WindowListWithoutADisplayIsEmpty) {
  const char* was = std::getenv("DISPLAY");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  // A display number nobody serves: the connection fails at once.
  ::setenv("DISPLAY", ":65000", 1);
  test::Answer a = call("get_visible_windows");
  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "[]");
}

}  // namespace
}  // namespace tarnwick
