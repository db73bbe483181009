#pragma once
// Reads the window-state file's JSON text.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/json.hpp"

namespace shell::window_state {

struct JsonText {
  Json value;  // an object's repeated key keeps its last value
  // Keys met more than once in a record (an object directly under the root), by record label.
  std::map<std::string, std::set<std::string>> repeated_keys;
  bool repeated_label = false;  // a label met more than once in the root object
};

// nullopt when the text is not exactly one JSON value or nests too deep.
std::optional<JsonText> read_json_text(std::string_view text);

}  // namespace shell::window_state
