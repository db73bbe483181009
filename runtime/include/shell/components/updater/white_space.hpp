#pragma once
// Unicode white space around text the update component reads from child processes.
#include <string_view>

namespace shell::updater {

// Without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace shell::updater
