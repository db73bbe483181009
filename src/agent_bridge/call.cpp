// The request path: id, reply slot, sidecar start when needed, one request line, and the wait.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <shell/log.hpp>
#include <shell/os_error.hpp>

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

// A failed write, with `running` held: the entry goes, the record is let go of, and the call fails.
Json write_failed(AgentBridge& bridge, Sidecars& sidecars, uint64_t id, const std::string& why) {
  bridge.pending->lock()->erase(id);
  shell::log::error(agent_bridge_log_target, "agent bridge (generation " +
                                                 std::to_string(sidecars.current->generation) +
                                                 ") write failed: " + why);
  let_go_of_current(sidecars);
  return bridge_error(bridge_messages::not_responding, "agent_error");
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
  return write_failed(bridge, *sidecars, id, written.error());
}

enum class AtOnce { sent, failed, not_now };

// The same steps for a caller that must not wait: taken only when no other call is preparing,
// the current sidecar runs and its input takes the whole line in one write. A pipe takes a line of
// at most PIPE_BUF bytes whole or not at all, so a write that finds no room leaves nothing behind
// and the call can start over elsewhere with `reply` handed back.
AtOnce send_at_once(AgentBridge& bridge, uint64_t id, const std::string& line,
                    std::optional<shell::OneshotSender<CallOutcome>>& reply, Json& failure) {
  if (line.size() > PIPE_BUF) return AtOnce::not_now;
  auto sidecars = bridge.running.try_lock();
  if (!sidecars) return AtOnce::not_now;
  if ((*sidecars)->shut_down || !(*sidecars)->current || finished(*(*sidecars)->current)) return AtOnce::not_now;
  reap_let_go(**sidecars);
  Running& process = *(*sidecars)->current;
  if (!register_reply(*bridge.pending, process, id, std::move(*reply))) {
    failure = bridge_error(bridge_messages::stopped, "agent_error");
    return AtOnce::failed;
  }
  ssize_t n;
  do {
    n = ::write(process.input.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) return AtOnce::sent;
  if (n < 0 && errno == EAGAIN) {
    auto node = bridge.pending->lock()->extract(id);
    // Gone already: the reader ended and failed the call, which is then settled.
    if (!node) return AtOnce::sent;
    reply.emplace(std::move(node.mapped().reply));
    return AtOnce::not_now;
  }
  if (n < 0) {
    failure = write_failed(bridge, **sidecars, id, shell::os_error_text(errno));
    return AtOnce::failed;
  }
  // Part of the line went in, which a pipe does not do at this size: the rest is written as usual.
  auto rest = write_within(process.input.get(), std::string_view(line).substr(static_cast<size_t>(n)), bridge.write_limit);
  if (rest) return AtOnce::sent;
  failure = write_failed(bridge, **sidecars, id, rest.error());
  return AtOnce::failed;
}

// The wait holds no thread: the reader that takes the reply completes the call.
void complete_when_answered(shell::OneshotReceiver<CallOutcome> receiver, std::function<void(CallOutcome)> done) {
  receiver.then([done = std::move(done)](std::optional<CallOutcome> outcome) {
    if (outcome)
      done(std::move(*outcome));
    else
      done(Err{bridge_error(bridge_messages::stopped, "agent_error")});
  });
}

}  // namespace

void AgentBridge::call(const BridgeHost& host, std::string action, Json params, Json context,
                       std::function<void(CallOutcome)> done) {
  const uint64_t id = ++next_id;
  const std::string line = request_line(id, action, params, context);
  auto [sender, receiver] = shell::make_oneshot<CallOutcome>();
  if (auto failure = send_request(*this, host, id, line, std::move(sender))) return done(Err{std::move(*failure)});
  complete_when_answered(std::move(receiver), std::move(done));
}

void AgentBridge::call_from_loop(const BridgeHost& host, std::string action, Json params, Json context,
                                 std::function<void(CallOutcome)> done, const Defer& defer) {
  const uint64_t id = ++next_id;
  std::string line = request_line(id, action, params, context);
  auto [sender, receiver] = shell::make_oneshot<CallOutcome>();
  std::optional<shell::OneshotSender<CallOutcome>> reply(std::move(sender));
  Json failure;
  switch (send_at_once(*this, id, line, reply, failure)) {
    case AtOnce::sent:
      return complete_when_answered(std::move(receiver), std::move(done));
    case AtOnce::failed:
      return done(Err{std::move(failure)});
    case AtOnce::not_now:
      break;
  }
  // Starting the sidecar or waiting for room blocks: the rest of the call, same id, runs there.
  struct Rest {
    std::string line;
    shell::OneshotSender<CallOutcome> reply;
    shell::OneshotReceiver<CallOutcome> receiver;
    std::function<void(CallOutcome)> done;
  };
  auto rest = std::make_shared<Rest>(Rest{std::move(line), std::move(*reply), std::move(receiver), std::move(done)});
  defer([this, host, id, rest] {
    if (auto failure = send_request(*this, host, id, rest->line, std::move(rest->reply)))
      return rest->done(Err{std::move(*failure)});
    complete_when_answered(std::move(rest->receiver), std::move(rest->done));
  });
}

}  // namespace ostrel
