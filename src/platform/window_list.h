#pragma once
// The desktop's top-level windows, read from the X server through EWMH.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

struct xcb_connection_t;

namespace tarnwick {

// One top-level window as the enumeration met it.
struct TopLevelWindow {
  uint32_t id = 0;
  bool visible = false;  // mapped and not _NET_WM_STATE_HIDDEN
  std::string title;     // UTF-8 as read
  bool has_owner = false;
  // Outer rectangle (frame included), root coordinates, right and bottom
  // exclusive; nothing when it could not be read.
  struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  };
  std::optional<Rect> outer;
};

// Front to back: _NET_CLIENT_LIST_STACKING reversed, or the root's children
// reversed when no window manager keeps that list. `display` null: $DISPLAY.
// Fails only when the display cannot be reached.
Result<std::vector<TopLevelWindow>> enumerate_top_level_windows(const char* display = nullptr);

// An X connection of its own, for whoever only may show a window: Qt ends the
// process when it cannot make one, so ok() is asked first. It is held while Qt
// makes its own, since a server whose last client leaves starts over and
// refuses the next one meanwhile. `display` null: $DISPLAY.
class HeldDisplay {
 public:
  explicit HeldDisplay(const char* display = nullptr);
  ~HeldDisplay();
  HeldDisplay(const HeldDisplay&) = delete;
  HeldDisplay& operator=(const HeldDisplay&) = delete;
  bool ok() const;

 private:
  xcb_connection_t* conn_;
};

}  // namespace tarnwick
