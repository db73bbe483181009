#include "agent_bridge/agent_bridge.hpp"

namespace ostrel {

// Not built yet: the sidecar process, its protocol and the folder picker come with the bridge.
// Until then no sidecar is ever started, so there is nothing to stop.
void AgentBridge::call(shell::App&, std::string, shell::Json, shell::Json,
                       std::function<void(Result<shell::Json, shell::Json>)> done) {
  done(Err{shell::Json{{"code", "unavailable"}, {"message", "The AI agent bridge is missing from this installation"}}});
}

void AgentBridge::stop() {}

shell::Json ai_bridge_info() {
  return {{"available", false}, {"event", "ai-bridge-event"}, {"pickFolder", true}, {"protocol", 1}};
}

void ai_bridge_pick_folder(shell::App&, const std::string&, std::optional<std::string>,
                           std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}

}  // namespace ostrel
