#pragma once
// The window-state file: one JSON object from window label to the saved state of that window.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shell::window_state {

// Geometry in physical pixels; the position is the window's outer (frame) position.
struct StateRecord {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t prev_x = 0;  // the `x` before the latest move
  int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const StateRecord&, const StateRecord&) = default;
};

using StateMap = std::map<std::string, StateRecord>;

// nullopt when the text is not a valid state file: each label once, every record with all ten
// fields, each once and of the right type and range; other keys in a record are ignored.
std::optional<StateMap> parse_state_file(std::string_view text);

// Pretty-printed with two-space indentation, fields in declaration order, no final line break.
std::string serialize_state_file(const StateMap& states);

}  // namespace shell::window_state
