#pragma once
#include <string_view>

namespace ostrel::updates {

// The target of the updates subsystem's log records.
inline constexpr std::string_view log_target = "ostrel_desktop_lib::updates";

}  // namespace ostrel::updates
