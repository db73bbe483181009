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

// The features brought within what `area` can show: a size no larger than the area (and at least
// 1 x 1), a position that keeps a window of that size inside it. A page's request for a window of
// tens of thousands of pixels would otherwise have the web process allocate its surface.
NewWindowFeatures fit_to_area(NewWindowFeatures features, const ScreenArea& area);

}  // namespace shell
