/*
 * Reads this process's environment variable; nullopt when it is not set.
 */
#include "shell/components/updater/env_lookup.hpp"

#include <cstdlib>

namespace shell::updater {

std::optional<std::string> process_env(std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  return std::nullopt;
}

}  // namespace shell::updater
