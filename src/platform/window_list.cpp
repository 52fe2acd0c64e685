/*
 * Lists the top-level windows of an X display, front to back, with title, visibility, owner and
 * outer rectangle. A short-lived connection finds the root window and the EWMH atoms, takes the
 * stacking order, then queries each window in turn. Where EWMH gives no answer, core X requests
 * fill in. A window that closes between the listing and its queries keeps its entry, with default
 * values for what could not be read.
 */
#include "platform/window_list.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tarnwick {

namespace {

// Replies from xcb are allocated with malloc, so they are released with free, not delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* p) {
  return Reply<T>(p, &std::free);
}

// Latin-1 bytes equal their code points, so each one from 0x80 up becomes two UTF-8 bytes: 0xE9
// turns into 0xC3 0xA9.
std::string latin1_to_utf8(const char* s, int len) {
  std::string out;
  for (int i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

class Connection {
 public:
  explicit Connection(const char* display) {
    // xcb_connect returns an object even on failure, so the destructor may disconnect
    // unconditionally. It also sets screen_ to the screen the display name asks for, 1 for ":0.1".
    conn_ = xcb_connect(display, &screen_);
    if (xcb_connection_has_error(conn_)) return;
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_ && it.rem; ++i) xcb_screen_next(&it);
    // No such screen: root_ stays XCB_NONE, which makes ok() false.
    if (!it.rem) return;
    root_ = it.data->root;
    ewmh_ok_ = xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(conn_, &ewmh_), nullptr);
  }
  ~Connection() {
    if (ewmh_ok_) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(conn_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return !xcb_connection_has_error(conn_) && root_ != XCB_NONE; }

  std::vector<xcb_window_t> front_to_back() {
    std::vector<xcb_window_t> out;
    if (ewmh_ok_) {
      xcb_ewmh_get_windows_reply_t list;
      if (xcb_ewmh_get_client_list_stacking_reply(
              &ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, screen_), &list, nullptr)) {
        // The list points into the reply, so the ids are copied out before the wipe frees it.
        out.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
      }
    }
    if (out.empty()) {
      // No window manager: the root's children are the top-level windows.
      auto tree = owned(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr));
      if (tree) {
        xcb_window_t* kids = xcb_query_tree_children(tree.get());
        out.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
      }
    }
    // Both lists run bottom to top.
    std::reverse(out.begin(), out.end());
    return out;
  }

  // The core requests all go out before the first reply is awaited, so they share one round trip
  // instead of costing one each. A null reply leaves its field at the default.
  TopLevelWindow read(xcb_window_t w) {
    auto attr_c = xcb_get_window_attributes(conn_, w);
    auto geom_c = xcb_get_geometry(conn_, w);
    // Geometry positions are relative to the parent, which may be a window manager's frame;
    // translating the window's own origin gives root coordinates at any depth.
    auto pos_c = xcb_translate_coordinates(conn_, w, root_, 0, 0);
    auto owner_c = xcb_get_property(conn_, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
    auto legacy_name_c =
        xcb_get_property(conn_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);

    TopLevelWindow out;
    out.id = w;
    auto attr = owned(xcb_get_window_attributes_reply(conn_, attr_c, nullptr));
    out.visible = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;

    auto owner = owned(xcb_get_property_reply(conn_, owner_c, nullptr));
    if (owner && owner->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(owner.get()) >= 4)
      out.has_owner = *static_cast<xcb_window_t*>(xcb_get_property_value(owner.get())) != XCB_NONE;

    // Collected even when the EWMH name wins below, because an unclaimed reply would stay queued
    // in the connection.
    auto legacy = owned(xcb_get_property_reply(conn_, legacy_name_c, nullptr));
    bool titled = false;
    if (ewmh_ok_) {
      xcb_ewmh_get_utf8_strings_reply_t name;
      if (xcb_ewmh_get_wm_name_reply(&ewmh_, xcb_ewmh_get_wm_name(&ewmh_, w), &name, nullptr)) {
        out.title.assign(name.strings, name.strings_len);
        xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        // Set for an empty name too, so WM_NAME is used only when _NET_WM_NAME could not be read.
        titled = true;
      }
      xcb_ewmh_get_atoms_reply_t states;
      if (xcb_ewmh_get_wm_state_reply(&ewmh_, xcb_ewmh_get_wm_state(&ewmh_, w), &states, nullptr)) {
        // The hidden state can only clear the flag; an unmapped window never becomes visible here.
        for (uint32_t i = 0; i < states.atoms_len; ++i)
          if (states.atoms[i] == ewmh_._NET_WM_STATE_HIDDEN) out.visible = false;
        xcb_ewmh_get_atoms_reply_wipe(&states);
      }
    }
    if (!titled && legacy && xcb_get_property_value_length(legacy.get()) > 0) {
      const char* v = static_cast<const char*>(xcb_get_property_value(legacy.get()));
      const int len = xcb_get_property_value_length(legacy.get());
      // STRING is Latin-1; COMPOUND_TEXT and UTF8_STRING are taken as UTF-8.
      out.title = legacy->type == XCB_ATOM_STRING ? latin1_to_utf8(v, len) : std::string(v, len);
    }

    auto geom = owned(xcb_get_geometry_reply(conn_, geom_c, nullptr));
    auto pos = owned(xcb_translate_coordinates_reply(conn_, pos_c, nullptr));
    if (geom && pos) {
      // The extents stay zero when they cannot be read, and the rectangle is then the client area
      // alone.
      uint32_t el = 0, er = 0, et = 0, eb = 0;
      if (ewmh_ok_) {
        xcb_ewmh_get_extents_reply_t ext;
        if (xcb_ewmh_get_frame_extents_reply(&ewmh_, xcb_ewmh_get_frame_extents(&ewmh_, w), &ext,
                                             nullptr)) {
          el = ext.left, er = ext.right, et = ext.top, eb = ext.bottom;
        }
      }
      // A client area at (100, 130) of 800 by 600 with extents left 1, right 1, top 30, bottom 1
      // gives left 99, top 100, right 901, bottom 731.
      TopLevelWindow::Rect r;
      r.left = pos->dst_x - static_cast<int32_t>(el);
      r.top = pos->dst_y - static_cast<int32_t>(et);
      r.right = pos->dst_x + geom->width + static_cast<int32_t>(er);
      r.bottom = pos->dst_y + geom->height + static_cast<int32_t>(eb);
      out.outer = r;
    }
    return out;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  int screen_ = 0;
  xcb_window_t root_ = XCB_NONE;
  xcb_ewmh_connection_t ewmh_{};
  bool ewmh_ok_ = false;
};

}  // namespace

Result<std::vector<TopLevelWindow>> enumerate_top_level_windows(const char* display) {
  Connection c(display);
  if (!c.ok()) return Err("cannot open the X display");
  std::vector<TopLevelWindow> out;
  for (xcb_window_t w : c.front_to_back()) out.push_back(c.read(w));
  return out;
}

// The connection is never null, even after a failure, so ok() and the destructor need no null
// check.
HeldDisplay::HeldDisplay(const char* display) : conn_(xcb_connect(display, nullptr)) {}

HeldDisplay::~HeldDisplay() { xcb_disconnect(conn_); }

bool HeldDisplay::ok() const { return !xcb_connection_has_error(conn_); }

}  // namespace tarnwick
