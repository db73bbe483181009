#include "popups.hpp"

#include <X11/Xlib.h>

namespace e2e {

int popup_count() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned n = 0;
  int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.override_redirect && a.width > 50 &&
          a.height > 50)
        ++count;
    }
    XFree(children);
  }
  XCloseDisplay(d);
  return count;
}

}  // namespace e2e
