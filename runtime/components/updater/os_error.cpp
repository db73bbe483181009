/*
 * Formats an error number as the system's message followed by " (os error N)".
 */
#include "shell/components/updater/os_error.hpp"

#include <system_error>

namespace shell::updater {

std::string os_error(int error_number) {
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace shell::updater
