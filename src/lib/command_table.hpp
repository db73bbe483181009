#pragma once
// The application's five page commands: names, argument decoding and the bodies they call.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <result.hpp>
#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include "agent_bridge/agent_bridge.hpp"
#include "notifications/notifications.hpp"

namespace ostrel {

// The bodies the table calls, as a record so tests can stand in for them. All but
// `ai_bridge_pick_folder` are called on the main thread and must not block.
struct CommandBodies {
  std::function<Result<NotifyOutcome>(shell::App&, const std::string& title, const std::optional<std::string>& body,
                                      std::optional<bool> force, std::optional<bool> sound)>
      desktop_notify;
  std::function<Result<void>(shell::App&, uint32_t count)> desktop_set_badge;
  std::function<shell::Json()> ai_bridge_info;
  std::function<void(shell::App&, const std::string& window_label, std::optional<std::string> title,
                     std::function<void(std::optional<std::string>)> done)>
      ai_bridge_pick_folder;
  std::function<void(shell::App&, AgentBridge&, std::string action, shell::Json params, shell::Json context,
                     std::function<void(Result<shell::Json, shell::Json>)> done)>
      ai_bridge_call;
};

CommandBodies program_command_bodies();

// The table as the runtime's invoke handler. Returns false for a name that is not one of the five.
shell::InvokeHandler command_table(CommandBodies bodies);

// The table with the program's own bodies.
bool handle_command(shell::Invocation& invocation);

}  // namespace ostrel
