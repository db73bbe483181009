#pragma once
// Where a toplevel window's outer edge (its window-manager frame) stands on the screen.
#include <gtk/gtk.h>

namespace shell::window_state {

struct Point {
  int x = 0;
  int y = 0;
};

// Physical pixels. Read from the window manager's frame itself where there is one, so the answer
// is always a position the frame really had; otherwise the toolkit's outer position.
Point outer_position(GtkWidget* toplevel);

}  // namespace shell::window_state
