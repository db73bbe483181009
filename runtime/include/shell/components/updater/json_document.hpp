#pragma once
// A JSON text read into a value, remembering the keys that occurred more than once in an object
// (the value keeps the last of them). Nesting deeper than 128 arrays and objects is refused, so
// a hostile document cannot exhaust memory or the stack of whoever walks the value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

namespace shell::updater {

inline constexpr int json_nesting_limit = 128;

struct DuplicateKey {
  std::vector<std::string> path;  // keys (array positions as decimal text) from the root to the object
  std::string key;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};

struct JsonDocument {
  Json value;
  std::vector<DuplicateKey> duplicates;  // in the order they were met; objects up to 3 levels deep
};

// nullopt when the text is not exactly one JSON value.
std::optional<JsonDocument> parse_json_document(std::string_view text);

}  // namespace shell::updater
