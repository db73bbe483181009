#pragma once
// The size and position a page asked for in window.open's features text.
#include <string_view>

#include "shell/window.hpp"

namespace shell {

// Keys as browsers read them: "width"/"innerWidth", "height"/"innerHeight", "left"/"screenX",
// "top"/"screenY", without regard to case. A size needs both width and height, a position both
// left and top. The opener is not set.
NewWindowFeatures parse_window_features(std::string_view features);

}  // namespace shell
