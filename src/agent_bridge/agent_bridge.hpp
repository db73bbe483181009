#pragma once
// The bridge to the local AI agent sidecar: managed state, the request path and stop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <result.hpp>

#include "agent_bridge/bridge_error.hpp"
#include "agent_bridge/bridge_host.hpp"
#include "agent_bridge/call_queue.hpp"
#include "agent_bridge/closing.hpp"
#include "agent_bridge/given_up.hpp"
#include "agent_bridge/info.hpp"
#include "agent_bridge/pick_folder.hpp"
#include "agent_bridge/running.hpp"

namespace shell {
class App;
}

namespace ostrel {

// Managed state: one instance for the life of the application. Lock order: `running` before the
// pending lock; neither is held while a call waits for its reply.
struct AgentBridge {
  // How long a request line may wait for room in the sidecar's input before the call fails.
  static constexpr std::chrono::milliseconds default_write_limit{5000};

  explicit AgentBridge(std::chrono::milliseconds write_limit = default_write_limit);

  // Relays one request and completes `done` once with the reply or an error value. Blocks only
  // to start the sidecar and to write the line; the wait for the reply holds no thread.
  void call(const BridgeHost& host, std::string action, shell::Json params, shell::Json context,
            std::function<void(CallOutcome)> done);

  // Runs a task on a thread that may block.
  using Defer = std::function<void(std::function<void()>)>;
  // The same relay for a caller that must never block, such as the main loop: the line is
  // written right away when the sidecar runs, no other call is preparing and its input has room;
  // otherwise the call joins the queue of waiting calls, which one task run by `defer` sends in
  // turn; there it may start the sidecar or wait for room. Saves the hand-over to another thread
  // on the usual path.
  void call_from_loop(const BridgeHost& host, std::string action, shell::Json params, shell::Json context,
                      std::function<void(CallOutcome)> done, const Defer& defer);
  // As above for a page command: the application's host, the blocking pool as `defer`.
  void call_from_loop(shell::App& app, std::string action, shell::Json params, shell::Json context,
                      std::function<void(CallOutcome)> done);

  // Ends the sidecar. Calls not yet written fail at once with "The AI agent bridge stopped" (a
  // write waiting for room included); then the sidecar's input is closed, it gets 3 seconds to
  // exit and is killed after them. Calls that start once it has taken the sidecar work as usual
  // and may start another. Returns at once when no sidecar runs.
  void stop();
  // The exit's stop: as stop, and from then on every call fails so instead of starting a sidecar
  // that would outlive the program.
  void shut_down();

  // Starts a sidecar process and its two readers; the caller holds `running`.
  Result<Running, shell::Json> spawn(const BridgeHost& host);

  Guarded<Sidecars> running{"running"};
  SharedPending pending;
  std::shared_ptr<GivenUp> given_up = std::make_shared<GivenUp>();
  Guarded<CallQueue> queue{"queue"};
  Closing closing;
  std::atomic<size_t> generation{0};  // sidecar processes started so far
  std::atomic<uint64_t> next_id{0};   // the first call takes id 1
  const std::chrono::milliseconds write_limit;
};

}  // namespace ostrel
