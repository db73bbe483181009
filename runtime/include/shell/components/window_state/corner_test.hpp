#pragma once
// Whether a saved window would show on one of the monitors connected now.
#include <cstdint>
#include <vector>

namespace shell::window_state {

// Physical pixels.
struct Rect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
};

// True when one of the rectangle's four corners, (x + width, y + height) included, lies inside a
// monitor: mx <= px < mx + mw and my <= py < my + mh.
bool has_corner_on_a_monitor(const Rect& window, const std::vector<Rect>& monitors);

}  // namespace shell::window_state
