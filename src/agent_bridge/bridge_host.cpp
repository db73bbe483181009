/*
 * Connects the bridge to the running application. bridge_host wraps the App in callbacks that
 * capture it by reference. The App-taking call_from_loop hands those callbacks on, with a defer
 * that runs queued sends on the app's blocking pool.
 */
#include "agent_bridge/bridge_host.hpp"

#include <shell/app.hpp>
#include <shell/events.hpp>
#include <shell/paths.hpp>
#include <shell/task_pool.hpp>

#include "agent_bridge/agent_bridge.hpp"
#include "agent_bridge/sidecar.hpp"

namespace ostrel {

BridgeHost bridge_host(shell::App& app) {
  return BridgeHost{
      .executable_dir = executable_dir,
      .resource_dir = [&app] { return shell::resource_dir(app.package(), app.env()); },
      .emit_event = [&app](const shell::Json& payload) { return app.events().emit_all("ai-bridge-event", payload); },
  };
}

// The command table calls the bridge with the application; the bridge itself needs only the host.
void AgentBridge::call_from_loop(shell::App& app, std::string action, shell::Json params, shell::Json context,
                                 std::function<void(CallOutcome)> done) {
  // Both lambdas hold `app` by reference, so the App must outlive every call and every queued
  // send.
  call_from_loop(bridge_host(app), std::move(action), std::move(params), std::move(context), std::move(done),
                 [&app](std::function<void()> task) { app.pool().spawn_blocking(std::move(task)); });
}

}  // namespace ostrel
