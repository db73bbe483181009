#pragma once
// The operating system's text for an error number, as the program reports failed system calls.
#include <string>

namespace shell {

// "<description> (os error <n>)", e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

}  // namespace shell
