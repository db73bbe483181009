/*
 * Describes the bridge to the page without starting it. "available" is only whether sidecar yields
 * a value for that directory.
 */
#include "agent_bridge/info.hpp"

#include "agent_bridge/sidecar.hpp"

namespace ostrel {

shell::Json ai_bridge_info() { return bridge_info(executable_dir()); }

shell::Json bridge_info(const std::optional<std::filesystem::path>& dir) {
  return shell::Json{
      {"available", sidecar(sidecar_name, dir).has_value()},
      {"event", "ai-bridge-event"},
      {"pickFolder", true},
      {"protocol", 1},
  };
}

}  // namespace ostrel
