// Against a real X server: an Xvfb of its own, with windows made here.
#include "platform/window_list.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "process/runner.h"

namespace tarnwick {
namespace {

class XServer {
 public:
  // On a number drawn at random, as the end-to-end suite does: the lowest free
  // one is the one a server of another run on this machine has just let go,
  // and its ending can remove the socket of the next server there.
  // `resets`: the server starts over whenever its last client leaves, as it
  // does by default; until let_go() the probe that found it up stays.
  explicit XServer(bool resets = false) : resets_(resets) {
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
      start(std::uniform_int_distribution<int>(1000, 30999)(pick));
    }
  }
  ~XServer() {
    let_go();
    (void)child_.kill(SIGTERM);
    child_.wait();
  }
  const std::string& display() const { return display_; }
  void let_go() {
    if (probe_) xcb_disconnect(probe_);
    probe_ = nullptr;
  }

 private:
  // Xvfb writes the display number to the descriptor given once it is ready;
  // on a number in use it ends before that.
  void start(int n) {
    ProcessSpec spec;
    spec.argv = {"sh", "-c",
                 "exec Xvfb :" + std::to_string(n) +
                     " -displayfd 1 -screen 0 800x600x24 -nolisten tcp" +
                     (resets_ ? "" : " -noreset") + " 2>/dev/null"};
    ChildStdio io;
    io.out = StdioMode::Pipe;
    auto c = spawn_child(spec, io);
    if (!c) return;
    child_ = std::move(*c);
    std::string num;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{child_.stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char ch;
      if (::read(child_.stdout_fd(), &ch, 1) != 1) break;
      if (ch == '\n') {
        display_ = ":" + num;
        // The socket is made before clients are let in: wait until one is.
        // The probe stays, so that a server that resets does not start over
        // (refusing the next client for a moment) as it leaves.
        while (std::chrono::steady_clock::now() < end) {
          xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
          if (!xcb_connection_has_error(c)) {
            probe_ = c;
            return;
          }
          xcb_disconnect(c);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        display_.clear();
        break;
      }
      num.push_back(ch);
    }
    (void)child_.kill(SIGTERM);
    child_.wait();
  }

  bool resets_;
  Child child_;
  std::string display_;
  xcb_connection_t* probe_ = nullptr;
};

void set_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
              const std::string& v) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, 8, v.size(), v.data());
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  free(r);
  return a;
}

TEST(WindowList, ReadsTitlesOwnersVisibilityAndRectanglesFrontToBack) {
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING"), net_name = atom(c, "_NET_WM_NAME");

  auto make = [&](int16_t x0, int16_t y0, uint16_t w, uint16_t h, bool map) {
    xcb_window_t id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, x0, y0, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    if (map) xcb_map_window(c, id);
    return id;
  };
  xcb_window_t owner = make(10, 20, 200, 100, true);
  set_text(c, owner, net_name, utf8, "技能 Notes");
  xcb_window_t dialog = make(30, 40, 120, 80, true);
  set_text(c, dialog, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "caf\xe9");  // Latin-1, no _NET_WM_NAME
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, dialog, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                      32, 1, &owner);
  xcb_window_t hidden = make(0, 0, 300, 300, false);
  set_text(c, hidden, net_name, utf8, "hidden");
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // all requests done

  auto got = enumerate_top_level_windows(x.display().c_str());
  ASSERT_TRUE(got) << got.error();
  std::map<uint32_t, TopLevelWindow> by_id;
  std::vector<uint32_t> order;
  for (const auto& w : *got) {
    by_id[w.id] = w;
    order.push_back(w.id);
  }
  ASSERT_EQ(order, (std::vector<uint32_t>{hidden, dialog, owner})) << "newest on top, front first";
  EXPECT_TRUE(by_id[owner].visible);
  EXPECT_EQ(by_id[owner].title, "技能 Notes");
  EXPECT_FALSE(by_id[owner].has_owner);
  ASSERT_TRUE(by_id[owner].outer);
  const auto r = *by_id[owner].outer;
  EXPECT_EQ(std::vector<int32_t>({r.left, r.top, r.right, r.bottom}),
            std::vector<int32_t>({10, 20, 210, 120}));
  EXPECT_TRUE(by_id[dialog].has_owner);
  EXPECT_EQ(by_id[dialog].title, "caf\u00e9");
  EXPECT_FALSE(by_id[hidden].visible);
  xcb_disconnect(c);

  EXPECT_FALSE(enumerate_top_level_windows(":4711"));
}

// A server that resets forgets the atoms its clients made. The held display is
// the only client left when the window's own connection comes and goes, as
// for the dialog shown to root: the server must not start over meanwhile.
TEST(HeldDisplay, KeepsAServerThatResetsFromStartingOverForTheNextClient) {
  XServer x(/*resets=*/true);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const HeldDisplay held(x.display().c_str());
  ASSERT_TRUE(held.ok());
  x.let_go();
  for (int round = 0; round < 5; ++round) {
    const std::string name = "TARNWICK_MARK_" + std::to_string(round);
    xcb_connection_t* made = xcb_connect(x.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(made)) << round;
    free(xcb_intern_atom_reply(made, xcb_intern_atom(made, 0, name.size(), name.c_str()), nullptr));
    xcb_disconnect(made);
    xcb_connection_t* next = xcb_connect(x.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(next)) << round << ": refused while starting over";
    auto* r =
        xcb_intern_atom_reply(next, xcb_intern_atom(next, 1, name.size(), name.c_str()), nullptr);
    EXPECT_TRUE(r && r->atom != XCB_NONE) << round << ": the server started over";
    free(r);
    xcb_disconnect(next);
  }
  EXPECT_FALSE(HeldDisplay(":4711").ok());
}

}  // namespace
}  // namespace tarnwick
