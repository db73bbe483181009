#pragma once
// Fills placeholders in a template text.
#include <string>
#include <string_view>

namespace shell {

// Replaces every occurrence of `from` in `text` by `to`, scanning on after each replacement so
// that `to` is never searched again.
inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace shell
