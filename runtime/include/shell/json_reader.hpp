#pragma once
// The one reader for JSON text that comes from outside the program: request bodies and script
// messages from pages, lines from a sidecar, the release manifest, files in the user's home. It
// refuses nesting deeper than `json_nesting_limit` arrays and objects as a parse error, so no
// value that reaches the rest of the program is deep enough to exhaust the stack of code that
// copies, compares or writes it recursively. Reading is linear in the length of the text.
//
//   auto value = shell::read_json(text);            // Result<Json>
//   if (!value) return fail(value.error());         // "parse error at line 1, column 7: ..."
//   use(std::move(*value));
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <result.hpp>

#include "shell/json.hpp"

namespace shell {

inline constexpr size_t json_nesting_limit = 128;

// A key met again in the object that already holds it (the value keeps the last of them).
struct RepeatedKey {
  // From the root to the object: object keys, and array positions as decimal text.
  std::span<const std::string_view> path;
  std::string_view key;
  // Which object, numbered from 1 in the order objects open, to tell apart objects on one path.
  uint64_t object;
};
using RepeatedKeyObserver = std::function<void(const RepeatedKey&)>;

// Exactly one JSON value (white space around it allowed). The error is the reader's message:
// the library's own for syntax, "parse error at line {}, column {}: nesting deeper than 128
// levels" for depth, with the position of the first bracket too many.
Result<Json> read_json(std::string_view text, const RepeatedKeyObserver& on_repeated_key = {});

// The JSON library's message without its "[json.exception.…] " prefix.
std::string json_error_message(const Json::exception& e);

}  // namespace shell
