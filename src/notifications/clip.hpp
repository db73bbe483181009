#pragma once
// Trimming and shortening text for display, counted in Unicode scalar values.
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// `text` (UTF-8) without White_Space at either end; when still longer than `max` characters, its
// first `max` - 1 characters and "…", exactly `max` characters in all. Never splits a character.
std::string clip(std::string_view text, std::size_t max);

}  // namespace ostrel
