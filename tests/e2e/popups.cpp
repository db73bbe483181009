#include "popups.hpp"

#include <X11/Xlib.h>

namespace e2e {
namespace {

// A window listed by XQueryTree may be gone by the time it is asked about; Xlib's default handler
// would end the whole test process for that.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int popup_count() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  const auto previous_handler = XSetErrorHandler(ignore_x_error);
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
  XSync(d, False);
  XSetErrorHandler(previous_handler);
  XCloseDisplay(d);
  return count;
}

}  // namespace e2e
