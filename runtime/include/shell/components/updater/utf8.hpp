#pragma once
// UTF-8 as the update component reads text from files and from child processes.
#include <string>
#include <string_view>

namespace shell::updater {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `bytes` with each maximal ill-formed subpart replaced by U+FFFD, appended to `out`. Reserves
// enough first that `out` is never reallocated while it grows, so no stray copy of a secret is
// left behind in freed memory.
void append_lossy_utf8(std::string& out, std::string_view bytes);

// Without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace shell::updater
