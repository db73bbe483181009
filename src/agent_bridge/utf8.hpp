#pragma once
// UTF-8 checks for the sidecar's output streams.
#include <string>
#include <string_view>

namespace ostrel {

bool is_valid_utf8(std::string_view bytes);
// The text with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed part.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ostrel
