#pragma once
#include <string>

namespace shell::updater {

// The operating system's message for an error number: "Permission denied (os error 13)".
std::string os_error(int error_number);

}  // namespace shell::updater
