/*
 * The log target under which the bridge's messages are written.
 */
#pragma once
#include <string_view>

namespace ostrel {
inline constexpr std::string_view agent_bridge_log_target = "ostrel_desktop_lib::agent_bridge";
}
