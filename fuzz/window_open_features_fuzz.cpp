// window.open's features text: parsed sizes and positions are whole numbers in the range of an int,
// and once fitted to a work area a window of that size, its frame counted, lies inside it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_check.hpp"
#include "window_features.hpp"

namespace {

bool in_int_range(double v) {
  constexpr double limit = std::numeric_limits<int>::max();
  return std::isfinite(v) && v == std::trunc(v) && v >= -limit && v <= limit;
}

void check_fitted(const shell::NewWindowFeatures& parsed, const shell::ScreenArea& area,
                  const shell::FrameExtents& frame) {
  const auto fitted = shell::fit_to_area(parsed, area, frame);
  FUZZ_CHECK(fitted.size.has_value() == parsed.size.has_value());
  FUZZ_CHECK(fitted.position.has_value() == parsed.position.has_value());
  const double frame_width = frame.left + frame.right, frame_height = frame.top + frame.bottom;
  const double room_width = std::max(1.0, area.size.width - frame_width);
  const double room_height = std::max(1.0, area.size.height - frame_height);
  const shell::Size window = fitted.size.value_or(shell::Size{1, 1});
  if (fitted.size) {
    FUZZ_CHECK(window.width >= 1 && window.width <= room_width);
    FUZZ_CHECK(window.height >= 1 && window.height <= room_height);
    // A size that already fits is kept.
    if (parsed.size->width >= 1 && parsed.size->width <= room_width) FUZZ_CHECK(window.width == parsed.size->width);
    if (parsed.size->height >= 1 && parsed.size->height <= room_height)
      FUZZ_CHECK(window.height == parsed.size->height);
  }
  if (fitted.position) {
    FUZZ_CHECK(fitted.position->x >= area.origin.x);
    FUZZ_CHECK(fitted.position->y >= area.origin.y);
    // The framed window lies inside the area wherever it fits in it, else at its corner.
    if (window.width + frame_width <= area.size.width)
      FUZZ_CHECK(fitted.position->x + window.width + frame_width <= area.origin.x + area.size.width);
    else
      FUZZ_CHECK(fitted.position->x == area.origin.x);
    if (window.height + frame_height <= area.size.height)
      FUZZ_CHECK(fitted.position->y + window.height + frame_height <= area.origin.y + area.size.height);
    else
      FUZZ_CHECK(fitted.position->y == area.origin.y);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = shell::parse_window_features(input);
  FUZZ_CHECK(parsed.opener == nullptr);
  if (parsed.size) FUZZ_CHECK(in_int_range(parsed.size->width) && in_int_range(parsed.size->height));
  if (parsed.position) FUZZ_CHECK(in_int_range(parsed.position->x) && in_int_range(parsed.position->y));
  // A usual monitor, one beside it at a negative origin, and a degenerate empty one; no frame, a
  // usual one, and one larger than the usual monitor.
  const shell::ScreenArea areas[] = {{shell::Position{0, 0}, shell::Size{1920, 1080}},
                                     {shell::Position{-1280, 24}, shell::Size{1280, 976}},
                                     {shell::Position{0, 0}, shell::Size{0, 0}}};
  const shell::FrameExtents frames[] = {{0, 0, 0, 0}, {1, 1, 20, 5}, {1000, 1000, 600, 600}};
  for (const auto& area : areas)
    for (const auto& frame : frames) check_fitted(parsed, area, frame);
  return 0;
}
