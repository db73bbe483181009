/*
 * Finds an invocation header by name, ignoring ASCII case, and returns the first match or null.
 */
#include "shell/invoke.hpp"

#include <strings.h>

namespace shell {

const std::string* Invocation::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return &v;
  return nullptr;
}

}  // namespace shell
