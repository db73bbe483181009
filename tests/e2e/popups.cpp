#include "popups.hpp"

#include "support/x11_connection.hpp"

namespace e2e {

int popup_count() {
  // A window listed by XQueryTree may be gone by the time it is asked about.
  testsupport::X11Connection connection;
  Display* d = connection.display();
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
  return count;
}

}  // namespace e2e
