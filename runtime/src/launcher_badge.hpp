#pragma once
// The number on the application's launcher icon, through the launcher library when the system
// has one and its launcher runs.
#include <cstdint>
#include <optional>
#include <string>

namespace shell {

// Any thread: queues the request for the main loop. No count hides the number.
void request_launcher_badge(std::optional<int64_t> count, std::string desktop_id);

}  // namespace shell
