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

// Gives up on the current sidecar: its input closes, and it is stopped apart, as stop would.
void give_up_current(AgentBridge& bridge, Sidecars& sidecars) {
  if (!sidecars.current) return;
  Child child = std::move(sidecars.current->child);
  sidecars.current.reset();
  bridge.given_up->add(std::move(child));
}

Json stopped_error() { return bridge_error(bridge_messages::stopped, "agent_error"); }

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

// A failed write, with `running` held: the entry goes, the sidecar is given up on, and the call fails.
Json write_failed(AgentBridge& bridge, Sidecars& sidecars, uint64_t id, const std::string& why) {
  bridge.pending->lock()->erase(id);
  shell::log::error(agent_bridge_log_target, "agent bridge (generation " +
                                                 std::to_string(sidecars.current->generation) +
                                                 ") write failed: " + why);
  give_up_current(bridge, sidecars);
  return bridge_error(bridge_messages::not_responding, "agent_error");
}

// A write of the line that did not finish, with `running` held. Cut short by a stop, the call fails
// as stopped and the sidecar is left to the stop; otherwise as write_failed.
Json unwritten(AgentBridge& bridge, Sidecars& sidecars, uint64_t id, const WakeEvent& closing, const std::string& why) {
  if (!closing.is_set()) return write_failed(bridge, sidecars, id, why);
  bridge.pending->lock()->erase(id);
  return stopped_error();
}

// Everything a call does under the `running` lock. Returns the error value of a call that fails
// before it waits. `closing` is the call's own (closing.hpp).
std::optional<Json> send_request(AgentBridge& bridge, const BridgeHost& host, uint64_t id, const std::string& line,
                                 shell::OneshotSender<CallOutcome> reply, const WakeEvent& closing) {
  auto sidecars = bridge.running.lock();
  // Set before a stop takes this lock, so no call present at the stop starts a sidecar after that.
  if (closing.is_set()) return stopped_error();
  if (!sidecars->current || finished(*sidecars->current)) {
    auto started = bridge.spawn(host);
    if (!started) return std::move(started.error());
    give_up_current(bridge, *sidecars);
    sidecars->current = std::move(*started);
  }
  Running& process = *sidecars->current;
  if (!register_reply(*bridge.pending, process, id, std::move(reply))) return stopped_error();

  auto written = write_within(process.input.get(), line, bridge.write_limit, closing.fd());
  if (written) return std::nullopt;
  return unwritten(bridge, *sidecars, id, closing, written.error());
}

enum class AtOnce { sent, failed, not_now };

// The same steps for a caller that must not wait: taken only when no other call is preparing,
// the current sidecar runs and its input takes the whole line in one write. A pipe takes a line of
// at most PIPE_BUF bytes whole or not at all, so a write that finds no room leaves nothing behind
// and the call can start over elsewhere with `reply` handed back.
AtOnce send_at_once(AgentBridge& bridge, uint64_t id, const std::string& line,
                    std::optional<shell::OneshotSender<CallOutcome>>& reply, const WakeEvent& closing, Json& failure) {
  if (closing.is_set()) {
    failure = stopped_error();
    return AtOnce::failed;
  }
  if (line.size() > PIPE_BUF) return AtOnce::not_now;
  auto sidecars = bridge.running.try_lock();
  if (!sidecars) return AtOnce::not_now;
  if (!(*sidecars)->current || finished(*(*sidecars)->current)) return AtOnce::not_now;
  Running& process = *(*sidecars)->current;
  if (!register_reply(*bridge.pending, process, id, std::move(*reply))) {
    failure = stopped_error();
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
  const std::string_view unwritten_part = std::string_view(line).substr(static_cast<size_t>(n));
  auto rest = write_within(process.input.get(), unwritten_part, bridge.write_limit, closing.fd());
  if (rest) return AtOnce::sent;
  failure = unwritten(bridge, **sidecars, id, closing, rest.error());
  return AtOnce::failed;
}

// The wait holds no thread: the reader that takes the reply completes the call.
void complete_when_answered(shell::OneshotReceiver<CallOutcome> receiver, std::function<void(CallOutcome)> done) {
  receiver.then([done = std::move(done)](std::optional<CallOutcome> outcome) {
    if (outcome)
      done(std::move(*outcome));
    else
      done(Err{stopped_error()});
  });
}

void send_queued(AgentBridge& bridge, QueuedCall call) {
  if (auto failure = send_request(bridge, call.host, call.id, call.line, std::move(call.reply), *call.closing))
    return call.done(Err{std::move(*failure)});
  complete_when_answered(std::move(call.receiver), std::move(call.done));
}

// The one task that sends queued calls, oldest first, until none is left.
void send_queue(AgentBridge& bridge) {
  for (;;) {
    std::optional<QueuedCall> next;
    {
      auto queue = bridge.queue.lock();
      if (queue->calls.empty()) {
        queue->sending = false;
        return;
      }
      next.emplace(std::move(queue->calls.front()));
      queue->calls.pop_front();
    }
    send_queued(bridge, std::move(*next));
  }
}

// Adds the call to the queue, and starts the sending task if none runs.
void enqueue(AgentBridge& bridge, QueuedCall call, const AgentBridge::Defer& defer) {
  bool start_sending = false;
  std::optional<QueuedCall> refused;
  {
    auto queue = bridge.queue.lock();
    // Checked with the queue held: a stop sets the event before it takes the queued calls.
    if (call.closing->is_set()) {
      refused.emplace(std::move(call));
    } else {
      queue->calls.push_back(std::move(call));
      start_sending = !std::exchange(queue->sending, true);
    }
  }
  // Come after a stop began: fails as the queued calls did.
  if (refused) return refused->done(Err{stopped_error()});
  if (start_sending) defer([&bridge] { send_queue(bridge); });
}

}  // namespace

void AgentBridge::call(const BridgeHost& host, std::string action, Json params, Json context,
                       std::function<void(CallOutcome)> done) {
  const uint64_t id = ++next_id;
  const auto own_closing = closing.current();
  const std::string line = request_line(id, action, params, context);
  auto [sender, receiver] = shell::make_oneshot<CallOutcome>();
  if (auto failure = send_request(*this, host, id, line, std::move(sender), *own_closing))
    return done(Err{std::move(*failure)});
  complete_when_answered(std::move(receiver), std::move(done));
}

void AgentBridge::call_from_loop(const BridgeHost& host, std::string action, Json params, Json context,
                                 std::function<void(CallOutcome)> done, const Defer& defer) {
  const uint64_t id = ++next_id;
  auto own_closing = closing.current();
  std::string line = request_line(id, action, params, context);
  auto [sender, receiver] = shell::make_oneshot<CallOutcome>();
  std::optional<shell::OneshotSender<CallOutcome>> reply(std::move(sender));
  Json failure;
  switch (send_at_once(*this, id, line, reply, *own_closing, failure)) {
    case AtOnce::sent:
      return complete_when_answered(std::move(receiver), std::move(done));
    case AtOnce::failed:
      return done(Err{std::move(failure)});
    case AtOnce::not_now:
      break;
  }
  // Starting the sidecar or waiting for room blocks: the rest of the call, same id, waits its turn
  // in the queue.
  enqueue(*this,
          QueuedCall{.host = host,
                     .id = id,
                     .line = std::move(line),
                     .reply = std::move(*reply),
                     .receiver = std::move(receiver),
                     .done = std::move(done),
                     .closing = std::move(own_closing)},
          defer);
}

}  // namespace ostrel
