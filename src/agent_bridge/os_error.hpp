#pragma once
// The operating system's text for an error number, as the bridge reports it.
#include <string>

namespace ostrel {

// "<description> (os error <n>)", e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

}  // namespace ostrel
