/*
 * Tells whether any of a window rectangle's four corners lies on one of the monitor rectangles,
 * each monitor being half-open, so its right and bottom edges fall outside it.
 */
#include "shell/components/window_state/corner_test.hpp"

namespace shell::window_state {
namespace {

bool inside(const Rect& m, int64_t px, int64_t py) {
  return m.x <= px && px < m.x + m.width && m.y <= py && py < m.y + m.height;
}

}  // namespace

bool has_corner_on_a_monitor(const Rect& w, const std::vector<Rect>& monitors) {
  // The far corners use x + width and y + height, so a 100 by 100 window at (0, 0) has its last
  // corner at (100, 100).
  const int64_t corners[4][2] = {
      {w.x, w.y}, {w.x + w.width, w.y}, {w.x, w.y + w.height}, {w.x + w.width, w.y + w.height}};
  for (const Rect& m : monitors)
    for (const auto& c : corners)
      if (inside(m, c[0], c[1])) return true;
  return false;
}

}  // namespace shell::window_state
