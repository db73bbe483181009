#pragma once
// A release manifest's JSON text read into a value, with the manifest fields that occurred more
// than once in one object (the value keeps the last of them). The text goes through the shell's
// JSON reader, so nesting past its limit is refused.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/json_reader.hpp"

namespace shell::updater {

struct JsonDocument {
  Json value;
  // The first of the manifest's own keys met twice in the root object, as it was written.
  std::optional<std::string> repeated_field;
  // Platform entries that hold "url" or "signature" twice: by where the platforms object lies
  // ("platforms" in an object, "3" in an array) and the platform's key, the first such key.
  std::map<std::pair<std::string, std::string>, std::string> repeated_entry_fields;
};

// nullopt when the text is not exactly one JSON value.
std::optional<JsonDocument> parse_json_document(std::string_view text);

}  // namespace shell::updater
