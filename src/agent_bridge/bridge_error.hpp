#pragma once
// The value with which the bridge's own failures reject a call: {"code", "message"}.
#include <string>

#include <shell/json.hpp>

namespace ostrel {

namespace bridge_messages {
inline constexpr const char* missing = "The AI agent bridge is missing from this installation";
inline constexpr const char* start_failed = "Could not start the AI agent bridge: ";  // followed by the system's text
inline constexpr const char* not_responding = "The AI agent bridge is not responding; try again";
inline constexpr const char* stopped = "The AI agent bridge stopped";
}  // namespace bridge_messages

shell::Json bridge_error(const std::string& message, const std::string& code);

}  // namespace ostrel
