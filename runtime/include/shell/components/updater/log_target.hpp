#pragma once
#include <string_view>

namespace shell::updater {

// The target of the updater's log records.
inline constexpr std::string_view log_target = "shell::updater";

}  // namespace shell::updater
