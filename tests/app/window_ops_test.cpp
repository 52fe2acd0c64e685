/*
 * Covers the main window and its overlay, the commands that hide, show and measure main, the
 * screen capture, and the list of open windows. The window tests send events or commands to a
 * RecordingApp and compare its log, which fixes the order of the operations as well as the calls,
 * and fail_operation makes a chosen one fail. The capture tests replace the screens with
 * FakeScreens, which logs its steps and writes a short PNG beginning to disk. The list tests use
 * made-up windows, so no desktop is needed for them.
 */
#include "app/window_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/base64.h"
#include "support/recording_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

using Ops = std::vector<std::string>;
using test::RecordingApp;

// Only the operations that change something or can fail, without the lookups.
Ops acts(const RecordingApp& app) { return app.operations(); }

// The overlay's x is x + w - 16, its y is that of main, its width is 184 and its height is h - 8,
// but not below 0. For the first row that is 100 + 900 - 16 = 984 and 600 - 8 = 592; heights of 8
// and 3 both give 0. In the last row the sum passes INT32_MAX by 84 and wraps to INT32_MIN + 83.
TEST(Docking, PlacesOverlayAtTheRightEdgeOfMain) {
  struct Case {
    int32_t x, y, w, h;
    DockPlacement want;
  } cases[] = {
      {100, 50, 900, 600, {984, 50, 184, 592}},
      {-8, -8, 960, 540, {936, -8, 184, 532}},
      {0, 0, 300, 8, {284, 0, 184, 0}},
      {0, 0, 300, 3, {284, 0, 184, 0}},
      {INT32_MAX, 0, 100, 100, {INT32_MIN + 83, 0, 184, 92}},  // wraps like the window system
  };
  for (const auto& c : cases) {
    DockPlacement p = dock_beside(c.x, c.y, c.w, c.h);
    EXPECT_EQ(std::tie(p.x, p.y, p.width, p.height),
              std::tie(c.want.x, c.want.y, c.want.width, c.want.height))
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST(MainWindowEvents, MoveAndResizeDockTheOverlay) {
  RecordingApp app;
  app.set_window_rect("main", WindowRect{100, 50, 900, 600});
  // No overlay yet: nothing is asked of any window.
  on_main_window_event(app, "main", {WindowEventKind::Moved});
  EXPECT_TRUE(acts(app).empty());

  app.set_window_exists("skill-overlay", true);
  on_main_window_event(app, "main", {WindowEventKind::Moved});
  on_main_window_event(app, "skill-overlay", {WindowEventKind::Moved});  // not main: ignored
  on_main_window_event(app, "main", {WindowEventKind::Other});
  // One group of three operations for three events: only the move of main has an effect.
  EXPECT_EQ(acts(app),
            (Ops{"rect main", "move skill-overlay 984,50", "size skill-overlay 184x592"}));

  // The size is still set when the move failed.
  RecordingApp failing;
  failing.set_window_exists("skill-overlay", true);
  failing.set_window_rect("main", WindowRect{0, 0, 400, 5});
  failing.fail_operation("move", "move refused");
  on_main_window_event(failing, "main", {WindowEventKind::Resized});
  // 400 - 16 gives 384, and the height of 5 is clamped to 0. The refused move is still in the log,
  // because an operation is recorded even when it fails.
  EXPECT_EQ(acts(failing),
            (Ops{"rect main", "move skill-overlay 384,0", "size skill-overlay 184x0"}));

  // No rectangle for main: stop before touching the overlay.
  RecordingApp norect;
  // The overlay exists but main was given no rectangle, so asking for one fails and must be the
  // last operation.
  norect.set_window_exists("skill-overlay", true);
  on_main_window_event(norect, "main", {WindowEventKind::Resized});
  EXPECT_EQ(acts(norect), (Ops{"rect main"}));
}

TEST(MainWindowEvents, OverlayStaysOnTopOnlyWhileMainOrItselfHasFocus) {
  RecordingApp app;
  on_main_window_event(app, "main", {WindowEventKind::Focus, true});
  EXPECT_TRUE(acts(app).empty()) << "no overlay, nothing to do";

  app.set_window_exists("skill-overlay", true);
  on_main_window_event(app, "main", {WindowEventKind::Focus, false});  // another app took focus
  on_main_window_event(app, "skill-overlay", {WindowEventKind::Focus, true});
  on_main_window_event(app, "skill-overlay", {WindowEventKind::Focus, false});  // keeps its state
  on_main_window_event(app, "main", {WindowEventKind::Focus, true});
  on_main_window_event(app, "other", {WindowEventKind::Focus, true});
  // Five events give three operations: main losing focus clears the flag, and the overlay or main
  // gaining it sets the flag. The overlay losing focus and the events of another window change
  // nothing.
  EXPECT_EQ(acts(app),
            (Ops{"on_top skill-overlay 0", "on_top skill-overlay 1", "on_top skill-overlay 1"}));
}

// The first call only creates the overlay, which then counts as visible, so the second call hides
// it and the third shows and focuses it.
TEST(ToggleOverlay, CreatesThenHidesThenShowsAndFocuses) {
  RecordingApp app;
  ASSERT_TRUE(toggle_skill_overlay(app));
  ASSERT_TRUE(toggle_skill_overlay(app));
  ASSERT_TRUE(toggle_skill_overlay(app));
  EXPECT_EQ(acts(app), (Ops{"create skill-overlay", "visible skill-overlay", "hide skill-overlay",
                            "visible skill-overlay", "show skill-overlay", "focus skill-overlay"}));
}

TEST(ToggleOverlay, FirstFailingStepEndsWithItsText) {
  struct Case {
    const char* fail;
    bool exists, visible;
    // Ends with the operation that fails: nothing may follow it.
    Ops want;
  } cases[] = {
      {"create", false, false, {"create skill-overlay"}},
      {"visible", true, true, {"visible skill-overlay"}},
      {"hide", true, true, {"visible skill-overlay", "hide skill-overlay"}},
      {"show", true, false, {"visible skill-overlay", "show skill-overlay"}},
      {"focus",
       true,
       false,
       {"visible skill-overlay", "show skill-overlay", "focus skill-overlay"}},
  };
  for (const auto& c : cases) {
    RecordingApp app;
    // The visible flag selects the branch, since a visible overlay is hidden and a hidden one is
    // shown and focused. Without an existing overlay the toggle goes to create.
    if (c.exists) app.set_window_exists("skill-overlay", true, c.visible);
    app.fail_operation(c.fail, std::string("boom ") + c.fail);
    Status st = toggle_skill_overlay(app);
    ASSERT_FALSE(st) << c.fail;
    EXPECT_EQ(st.error(), std::string("boom ") + c.fail);
    EXPECT_EQ(acts(app), c.want) << c.fail;
  }
  // A failed creation leaves no overlay, so the next toggle tries again.
  RecordingApp app;
  app.fail_operation("create", "no");
  (void)toggle_skill_overlay(app);
  // An empty text removes the failure set above, so this creation succeeds.
  app.fail_operation("create", "");
  EXPECT_TRUE(toggle_skill_overlay(app));
  EXPECT_TRUE(app.window_exists("skill-overlay"));
}

TEST(WindowCommands, HideToTrayAndBringToFront) {
  RecordingApp none;
  none.set_window_exists("main", false);
  EXPECT_EQ(hide_to_tray(none).error(), "未找到主窗口");
  EXPECT_EQ(bring_window_to_front(none).error(), "未找到主窗口");
  EXPECT_TRUE(acts(none).empty());

  RecordingApp tray;
  EXPECT_TRUE(hide_to_tray(tray));
  tray.set_window_exists("skill-overlay", true);
  EXPECT_TRUE(bring_window_to_front(tray));
  // The on_top step comes after the focus. In the failing case further down the focus is refused,
  // so the command ends before that step.
  EXPECT_EQ(acts(tray), (Ops{"hide main", "show main", "focus main", "on_top main 0"}));

  // Without a tray there would be no way back: minimise instead.
  RecordingApp notray;
  notray.set_tray_available(false);
  EXPECT_TRUE(hide_to_tray(notray));
  EXPECT_EQ(acts(notray), (Ops{"minimize main"}));

  RecordingApp failing;
  failing.fail_operation("hide", "hide refused");
  EXPECT_EQ(hide_to_tray(failing).error(), "hide refused");
  failing.fail_operation("focus", "focus refused");
  EXPECT_EQ(bring_window_to_front(failing).error(), "focus refused");
  // One log for both commands: the refused hide comes from the first, the show and the refused
  // focus from the second.
  EXPECT_EQ(acts(failing), (Ops{"hide main", "show main", "focus main"}));
}

TEST(WindowCommands, MainWindowRectPrintsShortestNumbers) {
  RecordingApp app;
  app.set_window_rect("main", WindowRect{-8, -8, 960, 540});
  std::ostringstream err;
  ojson r = get_main_window_rect(app, err);
  // The JSON keeps a fraction on whole numbers, as in 540.0, while the log line below prints the
  // same value as 540.
  EXPECT_EQ(dump_json(r), R"({"height":540.0,"width":960.0,"x":-8.0,"y":-8.0})");
  EXPECT_EQ(err.str(), "[get_main_window_rect] x=-8 y=-8 w=960 h=540\n");

  app.set_window_rect("main", WindowRect{1.5, 0, 1650, 1080.25});
  // Empties the stream so that the next comparison sees only the line of the next call.
  err.str("");
  (void)get_main_window_rect(app, err);
  EXPECT_EQ(err.str(), "[get_main_window_rect] x=1.5 y=0 w=1650 h=1080.25\n");

  RecordingApp norect;  // main exists, its rectangle cannot be read
  err.str("");
  // Without a rectangle the result is null and nothing is logged, which the check of err at the
  // end confirms for both cases.
  EXPECT_TRUE(get_main_window_rect(norect, err).is_null());
  RecordingApp none;
  none.set_window_exists("main", false);
  EXPECT_TRUE(get_main_window_rect(none, err).is_null());
  EXPECT_EQ(err.str(), "");
}

// The PNG signature and the start of the IHDR chunk, not a complete image, which is enough because
// the tests only compare bytes. The length of 16 is needed since the literal contains NULs and
// would otherwise end after 8 bytes.
const std::string kPngStart("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);

// Screens that hand out a fixed PNG, with each step able to fail.
class FakeScreens : public ScreenSource {
 public:
  // Names the step that should fail; when empty, every step works. Each step is logged before this
  // is looked at, so a failing step appears in the log too.
  std::string fail;  // "count", "grab", "write"
  size_t screens = 1;
  std::vector<std::string> log;
  Result<size_t> count_screens() override {
    log.push_back("count");
    if (fail == "count") return Err("enumeration failed");
    return screens;
  }
  Result<Image> grab_screen(size_t i) override {
    log.push_back("grab " + std::to_string(i));
    if (fail == "grab") return Err("grab failed");
    // A placeholder, as write_png below ignores the image and writes the fixed bytes.
    return Image(std::make_shared<int>(1));
  }
  Status write_png(const Image&, const fs::path& path) override {
    log.push_back("write " + path.filename().string());
    if (fail == "write") return Err("disk full");
    std::ofstream(path, std::ios::binary) << kPngStart;
    return {};
  }
  // Only records the wait, so the tests do not spend the time.
  void settle(std::chrono::milliseconds wait) override {
    log.push_back("settle " + std::to_string(wait.count()));
  }
};

// A fixed time makes the file name predictable: the seconds since 1970 become its number.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

TEST(Capture, DataUrlOfTheFirstScreenAndNoFileLeft) {
  fs::path dir = test::make_temp_dir("capture");
  FakeScreens screens;
  screens.screens = 2;
  auto r = capture_first_screen(screens, dir, kNow);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << *r;
  // Skips the 22 characters of "data:image/png;base64," so that only the payload is decoded.
  EXPECT_EQ(base64_decode(r->substr(22)), kPngStart);
  // Two screens are reported, but only index 0 is grabbed.
  EXPECT_EQ(screens.log, (Ops{"count", "grab 0", "write tarnwick_capture_1700000000.png"}));
  // The PNG on disk is only a step on the way to the data URL and has to be removed again.
  EXPECT_TRUE(fs::is_empty(dir));
  // A time before 1970 is counted as 0, so the name never holds a minus sign.
  EXPECT_EQ(capture_file_name(std::chrono::system_clock::time_point(std::chrono::seconds(-5))),
            "tarnwick_capture_0.png");
}

TEST(Capture, EachFailingStepHasItsText) {
  // Each text is a prefix for the step followed by the cause. Having no screens is not an error of
  // count_screens, so that row sets no failure and its text has no cause.
  struct Case {
    const char* fail;
    size_t screens;
    const char* want;
  } cases[] = {
      {"count", 1, "获取屏幕列表失败: enumeration failed"},
      {"", 0, "未检测到可用屏幕"},
      {"grab", 1, "截屏失败: grab failed"},
      {"write", 1, "保存截屏失败: disk full"},
  };
  for (const auto& c : cases) {
    FakeScreens screens;
    screens.fail = c.fail;
    screens.screens = c.screens;
    auto r = capture_first_screen(screens, test::make_temp_dir("capture"), kNow);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error(), c.want);
  }
  // Written, then unreadable: a folder where the file should be.
  fs::path dir = test::make_temp_dir("capture");
  // Reports success after making a folder under the file's name, so the failure comes only when
  // the capture is read back.
  class DirScreens : public FakeScreens {
    Status write_png(const Image&, const fs::path& path) override {
      fs::create_directory(path);
      return {};
    }
  } dirs;
  auto r = capture_first_screen(dirs, dir, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("读取截屏失败: ", 0), 0u) << r.error();
}

TEST(Capture, CaptureScreenHidesWaitsAndAlwaysRestoresMain) {
  // One screen lets the capture succeed and none makes it fail; main must come back in both cases.
  for (size_t n : {size_t(1), size_t(0)}) {
    RecordingApp app;
    (void)app.hide_window("main");  // hidden to the tray before the command
    FakeScreens screens;
    screens.screens = n;
    auto r = capture_screen(app, screens, test::make_temp_dir("capture"), kNow);
    EXPECT_EQ(r.ok(), n == 1);
    // The first "hide main" is the setup call above, the second comes from the command. Main is
    // shown at the end even though it was hidden before.
    EXPECT_EQ(acts(app), (Ops{"hide main", "hide main", "show main", "focus main"}));
    // The wait comes before the screens are even counted, so main has 400 ms to disappear from the
    // picture.
    EXPECT_EQ(screens.log.front(), "settle 400");
  }
  RecordingApp none;
  none.set_window_exists("main", false);
  FakeScreens screens;
  // With no main window there is nothing to hide or restore, and the capture still succeeds.
  EXPECT_TRUE(capture_screen(none, screens, test::make_temp_dir("capture"), kNow));
  EXPECT_TRUE(acts(none).empty());
}

TopLevelWindow win(uint32_t id, std::string title, int32_t w, int32_t h, bool owned = false,
                   bool visible = true) {
  TopLevelWindow t;
  t.id = id;
  t.title = std::move(title);
  t.visible = visible;
  t.has_owner = owned;
  // The offset of 10 and 20 keeps right and bottom different from width and height, so mixing them
  // up would show in the JSON.
  t.outer = TopLevelWindow::Rect{10, 20, 10 + w, 20 + h};
  return t;
}

std::vector<std::string> ids(const std::vector<WindowInfo>& list) {
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(w.hwnd + " " + w.title);
  return out;
}

TEST(WindowList, KeepsVisibleTitledUnownedWindowsLargestFirst) {
  TopLevelWindow unreadable = win(0x9, "no rect", 500, 500);
  unreadable.outer.reset();
  // Dropped are blank titles, including one made of Unicode spaces, widths under 50, heights under
  // 30, owned windows, hidden ones and the one without a rectangle. Exactly 50 by 30 still counts.
  std::vector<TopLevelWindow> all = {
      win(0x1, "  ", 400, 400),
      win(0x2, " Notes ", 100, 100),
      win(0x3, "\u3000\u00a0\t", 400, 400),
      win(0x4, "narrow", 49, 200),
      win(0x5, "short", 200, 29),
      win(0x6, "just", 50, 30),
      win(0x7, "dialog", 300, 300, /*owned=*/true),
      win(0x8, "owner", 300, 300),
      unreadable,
      win(0xa, "hidden", 600, 600, false, /*visible=*/false),
      win(0xb, "same area, met later", 150, 600),
      win(0xABCDEF, "\u200b", 60, 60),  // zero-width space is not white space
  };
  auto got = select_visible_windows(all);
  // Sorted by area: 300 x 300 and 150 x 600 both give 90,000 and keep the order in which they were
  // met, followed by 10,000, 3,600 and 1,500. The title " Notes " keeps its spaces, and ids are
  // printed in lower-case hex.
  EXPECT_EQ(ids(got), (std::vector<std::string>{"0x8 owner", "0xb same area, met later",
                                                "0x2  Notes ", "0xabcdef \u200b", "0x6 just"}));
  EXPECT_EQ(dump_json(window_list_json({got.back()})),
            R"([{"hwnd":"0x6","title":"just","left":10,"top":20,"right":60,"bottom":50}])");
}

TEST(WindowList, SixtyWindowsYieldTheFiftyLargestInStableOrder) {
  std::vector<TopLevelWindow> all;
  // The height is the same for all, so the width alone decides the order. The ten windows left out
  // are the two each of widths 100 to 104.
  for (uint32_t i = 0; i < 60; ++i) all.push_back(win(i + 1, "w", 100 + int32_t(i % 30), 100));
  auto got = select_visible_windows(all);
  ASSERT_EQ(got.size(), 50u);
  // Each width twice: 129 (ids 30, 60) first, in the order met; 105 (ids 6, 36) last kept.
  EXPECT_EQ(got[0].hwnd, "0x1e");
  EXPECT_EQ(got[1].hwnd, "0x3c");
  EXPECT_EQ(got[48].hwnd, "0x6");
  EXPECT_EQ(got[49].hwnd, "0x24");
}

// The limit counts UTF-16 units, not bytes or characters. After 510 letters a face would need
// units 511 and 512, so only half of it fits and becomes U+FFFD; after 509 letters it fits whole
// and just the "z" is lost. An invalid byte is replaced even in a short title.
TEST(WindowList, TitleIsClippedTo511Utf16Units) {
  const std::string a510(510, 'a');
  const std::string face = "\U0001F600";  // two UTF-16 units
  struct Case {
    std::string in, want;
  } cases[] = {
      {std::string(600, 'x'), std::string(511, 'x')},
      {a510 + "b" + "c", a510 + "b"},
      {a510 + face, a510 + "\uFFFD"},  // the pair is cut in half
      {std::string(509, 'a') + face + "z", std::string(509, 'a') + face},
      {"bad \xff byte", "bad \uFFFD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_window_title(c.in), c.want) << c.in.size();
}

}  // namespace
}  // namespace tarnwick
