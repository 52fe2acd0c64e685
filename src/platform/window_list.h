#pragma once
// The desktop's top-level windows, read from the X server through EWMH.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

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

// Whether an X connection can be made; Qt ends the process when it cannot make
// one, so whoever only may show a window asks first. `display` null: $DISPLAY.
bool display_reachable(const char* display = nullptr);

}  // namespace tarnwick
