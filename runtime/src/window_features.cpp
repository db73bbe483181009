/*
 * Reads the size and position from window.open's features text and brings them within a screen
 * area. parse_window_features splits the text into name and value pairs and maps four pairs of
 * names onto left, top, width and height through feature_number; a later occurrence of a key
 * overrides an earlier one. fit_to_area then clamps the size to the area less the frame, and the
 * position so that the framed window stays inside the area.
 */
#include "window_features.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "shell/ascii_case.hpp"

namespace shell {
namespace {

bool is_feature_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '=' || c == ',';
}
bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Leading whitespace, an optional sign, then digits; whatever follows is ignored. A name given
// without a value (or "yes"/"true") counts as 1, anything without digits as 0.
double feature_number(std::string_view value) {
  if (value.empty() || value == "yes" || value == "true") return 1;
  size_t i = 0;
  while (i < value.size() && is_ascii_whitespace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  double n = 0;
  size_t digits = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
    n = n * 10 + (value[i] - '0');
    n = std::min(n, double(std::numeric_limits<int>::max()));
  }
  if (digits == 0) return 0;
  return negative ? -n : n;
}

}  // namespace

NewWindowFeatures parse_window_features(std::string_view text) {
  std::optional<double> left, top, width, height;
  // Tokenised as the HTML standard tokenises window.open's features: names and values separated
  // by whitespace, "=" and ",".
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_feature_separator(text[i])) ++i;
    size_t name_start = i;
    while (i < text.size() && !is_feature_separator(text[i])) ++i;
    std::string name = ascii_lowercase(text.substr(name_start, i - name_start));
    while (i < text.size() && is_ascii_whitespace(text[i])) ++i;
    std::string_view value;
    // A value exists only when "=" or whitespace, not ",", follows the name. "width = 300" skips
    // "= " and reads "300", while "width,height=5" gives width the value 1.
    if (i < text.size() && is_feature_separator(text[i]) && text[i] != ',') {
      while (i < text.size() && is_feature_separator(text[i]) && text[i] != ',') ++i;
      size_t value_start = i;
      while (i < text.size() && !is_feature_separator(text[i])) ++i;
      value = text.substr(value_start, i - value_start);
    }
    // An empty name comes from trailing separators at the end of the text.
    if (name.empty()) continue;
    double n = feature_number(ascii_lowercase(value));
    if (name == "left" || name == "screenx") left = n;
    else if (name == "top" || name == "screeny") top = n;
    else if (name == "width" || name == "innerwidth") width = n;
    else if (name == "height" || name == "innerheight") height = n;
  }
  NewWindowFeatures features;
  // "width=300,height=200,left=10" yields a 300x200 size and no position, because top is missing.
  if (width && height) features.size = Size{*width, *height};
  if (left && top) features.position = Position{*left, *top};
  return features;
}

// Negative frame sides count as 0. Example: area (0,0) 1920x1080, top frame 30, request 800x600 at
// (1800,900): the size stays 800x600, x_end = 1920-800 = 1120 and y_end = 1080-630 = 450, so the
// window goes to (1120,450).
NewWindowFeatures fit_to_area(NewWindowFeatures features, const ScreenArea& area, const FrameExtents& frame) {
  const double width = std::max(1.0, area.size.width);
  const double height = std::max(1.0, area.size.height);
  const double frame_width = std::max(0.0, frame.left) + std::max(0.0, frame.right);
  const double frame_height = std::max(0.0, frame.top) + std::max(0.0, frame.bottom);
  if (features.size)
    features.size = Size{std::clamp(features.size->width, 1.0, std::max(1.0, width - frame_width)),
                         std::clamp(features.size->height, 1.0, std::max(1.0, height - frame_height))};
  if (features.position) {
    // A position given without a size is clamped as for a 1x1 window.
    const Size window = features.size.value_or(Size{1, 1});
    // A frame larger than the area leaves the window at the area's corner.
    const double x_end = std::max(area.origin.x, area.origin.x + width - (window.width + frame_width));
    const double y_end = std::max(area.origin.y, area.origin.y + height - (window.height + frame_height));
    features.position = Position{std::clamp(features.position->x, area.origin.x, x_end),
                                 std::clamp(features.position->y, area.origin.y, y_end)};
  }
  return features;
}

}  // namespace shell
