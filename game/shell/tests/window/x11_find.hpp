// A top-level window of the display found by its title, for the window tests of the program.
// Include after every other header: the display library's macros (None, Status, Bool) would break
// them.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace gw::game::testing {

/// The top-level window with this title; with `viewable`, only a mapped and viewable one.
inline std::optional<Window> find_window(Display* display, const std::string& title,
                                         bool viewable) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
    return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name &&
          (!viewable || (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                         attributes.map_state == IsViewable)))
        found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace gw::game::testing
