#pragma once
// What the page learns about the bridge without starting anything.
#include <filesystem>
#include <optional>

#include <shell/json.hpp>

namespace ostrel {

// {"available", "event", "pickFolder", "protocol"}: "available" says whether the sidecar lies
// beside the executable at this moment, not whether one runs or could start.
shell::Json ai_bridge_info();
// The same, looking in `dir` instead of the executable's directory.
shell::Json bridge_info(const std::optional<std::filesystem::path>& dir);

}  // namespace ostrel
