#pragma once
#include <string>
#include <string_view>

namespace shell {

// ASCII lowercase, whatever the locale: for names and keywords of protocols and page features.
inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace shell
