#pragma once
// The bridge to the local AI agent sidecar.
#include <functional>
#include <optional>
#include <string>

#include <result.hpp>
#include <shell/app.hpp>

namespace ostrel {

// Managed state of the agent bridge.
struct AgentBridge {
  // Relays one request; `done` runs once with the sidecar's result or an error value.
  void call(shell::App& app, std::string action, shell::Json params, shell::Json context,
            std::function<void(Result<shell::Json, shell::Json>)> done);
  // Ends the sidecar, if one runs.
  void stop();
};

// Whether a bridge is installed and how to listen to it. Starts nothing.
shell::Json ai_bridge_info();

// Lets the user choose a folder; `done` runs once with its path, or nullopt.
void ai_bridge_pick_folder(shell::App& app, const std::string& window_label, std::optional<std::string> title,
                           std::function<void(std::optional<std::string>)> done);

}  // namespace ostrel
