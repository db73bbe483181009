// window.open's features text: parsed sizes and positions are whole numbers in the range of an int,
// and once fitted to a work area a window of that size at that position lies inside it.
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

void check_fitted(const shell::NewWindowFeatures& parsed, const shell::ScreenArea& area) {
  const auto fitted = shell::fit_to_area(parsed, area);
  FUZZ_CHECK(fitted.size.has_value() == parsed.size.has_value());
  FUZZ_CHECK(fitted.position.has_value() == parsed.position.has_value());
  const shell::Size window = fitted.size.value_or(shell::Size{1, 1});
  if (fitted.size) {
    FUZZ_CHECK(window.width >= 1 && window.width <= std::max(1.0, area.size.width));
    FUZZ_CHECK(window.height >= 1 && window.height <= std::max(1.0, area.size.height));
    // A size that already fits is kept.
    if (parsed.size->width >= 1 && parsed.size->width <= area.size.width) FUZZ_CHECK(window.width == parsed.size->width);
  }
  if (fitted.position) {
    FUZZ_CHECK(fitted.position->x >= area.origin.x);
    FUZZ_CHECK(fitted.position->y >= area.origin.y);
    FUZZ_CHECK(fitted.position->x + window.width <= area.origin.x + std::max(1.0, area.size.width));
    FUZZ_CHECK(fitted.position->y + window.height <= area.origin.y + std::max(1.0, area.size.height));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = shell::parse_window_features(input);
  FUZZ_CHECK(parsed.opener == nullptr);
  if (parsed.size) FUZZ_CHECK(in_int_range(parsed.size->width) && in_int_range(parsed.size->height));
  if (parsed.position) FUZZ_CHECK(in_int_range(parsed.position->x) && in_int_range(parsed.position->y));
  // A usual monitor, one beside it at a negative origin, and a degenerate empty one.
  check_fitted(parsed, shell::ScreenArea{shell::Position{0, 0}, shell::Size{1920, 1080}});
  check_fitted(parsed, shell::ScreenArea{shell::Position{-1280, 24}, shell::Size{1280, 976}});
  check_fitted(parsed, shell::ScreenArea{shell::Position{0, 0}, shell::Size{0, 0}});
  return 0;
}
