#pragma once
#include <string_view>

namespace ostrel {

// Target of the desktop shell's own log records.
inline constexpr std::string_view lib_log_target = "ostrel_desktop_lib";

}  // namespace ostrel
