#pragma once
// The size and position a page asked for in window.open's features text.
#include <string_view>

#include "shell/window.hpp"

namespace shell {

// Keys as browsers read them: "width"/"innerWidth", "height"/"innerHeight", "left"/"screenX",
// "top"/"screenY", without regard to case. A size needs both width and height, a position both
// left and top. The opener is not set.
NewWindowFeatures parse_window_features(std::string_view features);

// A rectangle of the screen, in the same logical pixels as the features.
struct ScreenArea {
  Position origin;
  Size size;
};

// How far a window manager's frame reaches out of a window's inner area on each side.
struct FrameExtents {
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
};

// The features brought within what `area` can show, the window's frame `frame` counted: an inner
// size that leaves room for the frame (at least 1 x 1), and a position, where the frame's outer
// corner goes, that keeps the framed window inside the area. A window that does not fit has the
// window manager shrink it, to the size of whichever monitor it then counts the window on; and a
// page's request for a window of tens of thousands of pixels would have the web process allocate
// its surface.
NewWindowFeatures fit_to_area(NewWindowFeatures features, const ScreenArea& area, const FrameExtents& frame);

}  // namespace shell
