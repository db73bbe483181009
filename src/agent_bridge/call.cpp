// The request path: id, reply slot, sidecar start when needed, one request line, and the wait.
#include <optional>
#include <utility>

#include <shell/log.hpp>

#include "agent_bridge/agent_bridge.hpp"
#include "agent_bridge/bounded_write.hpp"
#include "agent_bridge/log_target.hpp"

namespace ostrel {
namespace {

using shell::Json;

std::string request_line(uint64_t id, const std::string& action, const Json& params, const Json& context) {
  Json request = Json::object();
  request["action"] = action;
  request["context"] = context;
  request["id"] = id;
  request["params"] = params;
  return request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Reaps the processes let go of that have ended since.
void reap_let_go(Sidecars& sidecars) {
  std::erase_if(sidecars.let_go, [](Child& child) { return has_exited(child); });
}

// Drops the current record: its input closes; the process is neither killed nor waited for.
void let_go_of_current(Sidecars& sidecars) {
  if (!sidecars.current) return;
  if (!sidecars.current->child.reaped) sidecars.let_go.push_back(std::move(sidecars.current->child));
  sidecars.current.reset();
}

// A process that has exited, or whose output has ended, can answer nothing more.
bool finished(Running& running) { return running.output->ended || has_exited(running.child); }

// Registers the reply slot under the id, tagged with the process the line goes to. Fails when that
// process's reader has already ended: nobody would ever answer.
bool register_reply(Guarded<PendingMap>& pending, const Running& process, uint64_t id,
                    shell::OneshotSender<CallOutcome> reply) {
  auto calls = pending.lock();
  if (process.output->ended) return false;
  calls->emplace(id, PendingCall{std::move(reply), process.generation});
  return true;
}

// Everything a call does under the `running` lock. Returns the error value of a call that fails
// before it waits.
std::optional<Json> send_request(AgentBridge& bridge, const BridgeHost& host, uint64_t id, const std::string& line,
                                 shell::OneshotSender<CallOutcome> reply) {
  auto sidecars = bridge.running.lock();
  if (sidecars->shut_down) return bridge_error(bridge_messages::stopped, "agent_error");
  reap_let_go(*sidecars);
  if (!sidecars->current || finished(*sidecars->current)) {
    auto started = bridge.spawn(host);
    if (!started) return std::move(started.error());
    let_go_of_current(*sidecars);
    sidecars->current = std::move(*started);
  }
  Running& process = *sidecars->current;
  if (!register_reply(*bridge.pending, process, id, std::move(reply)))
    return bridge_error(bridge_messages::stopped, "agent_error");

  auto written = write_within(process.input.get(), line, bridge.write_limit);
  if (written) return std::nullopt;
  bridge.pending->lock()->erase(id);
  shell::log::error(agent_bridge_log_target, "agent bridge (generation " + std::to_string(process.generation) +
                                                 ") write failed: " + written.error());
  let_go_of_current(*sidecars);
  return bridge_error(bridge_messages::not_responding, "agent_error");
}

}  // namespace

void AgentBridge::call(const BridgeHost& host, std::string action, Json params, Json context,
                       std::function<void(CallOutcome)> done) {
  const uint64_t id = ++next_id;
  const std::string line = request_line(id, action, params, context);
  auto [sender, receiver] = shell::make_oneshot<CallOutcome>();
  if (auto failure = send_request(*this, host, id, line, std::move(sender))) return done(Err{std::move(*failure)});

  // The wait holds no thread: the reader that takes the reply completes the call.
  receiver.then([done = std::move(done)](std::optional<CallOutcome> outcome) {
    if (outcome)
      done(std::move(*outcome));
    else
      done(Err{bridge_error(bridge_messages::stopped, "agent_error")});
  });
}

}  // namespace ostrel
