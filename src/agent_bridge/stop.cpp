// Ending the sidecar at exit or before a restart.
#include <thread>
#include <utility>

#include "agent_bridge/agent_bridge.hpp"

namespace ostrel {

namespace {

// The current sidecar and the ones given up on: input closed, the grace period for each process
// group to end, then the groups still there killed.
void stop_sidecars(AgentBridge& bridge) {
  std::optional<Running> current;
  {
    auto sidecars = bridge.running.lock();
    current = std::exchange(sidecars->current, std::nullopt);
    // Calls that take this lock from now on find no sidecar and may start one, unless the exit began.
    bridge.closing.reopen();
  }
  std::vector<Child> children = bridge.given_up->take_all();
  if (current) {
    current->input.reset();  // the sidecar sees the end of its input
    children.push_back(std::move(current->child));
    current.reset();
  }
  if (children.empty()) return;

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + stop_grace;
  for (;;) {
    std::erase_if(children, [](Child& child) { return group_has_ended(child); });
    if (children.empty()) return;
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(exit_poll_interval);
  }
  for (auto& child : children) kill_and_reap(child);
}

// Fails the queued calls whose event is set: all of them, but for a call that came after a stop
// running beside this one reopened the bridge.
void fail_queued_calls(AgentBridge& bridge) {
  std::deque<QueuedCall> refused;
  {
    auto queue = bridge.queue.lock();
    std::deque<QueuedCall> kept;
    for (auto& call : queue->calls) (call.closing->is_set() ? refused : kept).push_back(std::move(call));
    queue->calls = std::move(kept);
  }
  for (auto& call : refused) call.done(Err{bridge_error(bridge_messages::stopped, "agent_error")});
}

// Every stop: the calls present fail before anything waits (a write waiting for room included),
// then the sidecars are stopped.
void stop_bridge(AgentBridge& bridge, bool for_good) {
  bridge.closing.close(for_good);
  fail_queued_calls(bridge);
  stop_sidecars(bridge);
}

}  // namespace

void AgentBridge::stop() { stop_bridge(*this, false); }

void AgentBridge::shut_down() { stop_bridge(*this, true); }

}  // namespace ostrel
