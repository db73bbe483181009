#include "shell/components/window_state/outer_position.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>

namespace shell::window_state {
namespace {

// The toolkit computes the outer position as the client's root position less the frame extents
// property, two readings that a window manager changes in separate steps. Openbox 3.6.1 with
// GTK 3.24.38, maximizing a window, first moves the client within and with its frame and only
// then updates `_NET_FRAME_EXTENTS`, so a reading in between is off by the border that went away:
// (209, 159) or (-1, -1) for a frame that stood at (210, 160) and then at (0, 0). The frame is one
// X window moved in one request, so its own position is never such a mix.
std::optional<Point> frame_position(GdkWindow* window) {
  if (!GDK_IS_X11_WINDOW(window)) return std::nullopt;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  GdkDisplay* gdk_display = gdk_window_get_display(window);
  gdk_x11_display_error_trap_push(gdk_display);
  // The frame is the window's ancestor that is a child of the root window.
  ::Window frame = GDK_WINDOW_XID(window), root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  bool found = false;
  while (XQueryTree(display, frame, &root, &parent, &children, &count)) {
    if (children) XFree(children);
    if (parent == root) {
      found = true;
      break;
    }
    frame = parent;
  }
  std::optional<Point> at;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  // A window that is not reparented has no frame of its own to read.
  if (found && frame != GDK_WINDOW_XID(window) &&
      XGetGeometry(display, frame, &root, &x, &y, &width, &height, &border, &depth))
    at = Point{x, y};
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) return std::nullopt;
  return at;
}

}  // namespace

Point outer_position(GtkWidget* toplevel) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (window && gtk_widget_get_mapped(toplevel))
    if (auto at = frame_position(window)) return *at;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(toplevel), &x, &y);
  int scale = std::max(1, gtk_widget_get_scale_factor(toplevel));
  return {x * scale, y * scale};
}

}  // namespace shell::window_state
