// Ending the sidecar at exit or before a restart.
#include <thread>
#include <utility>

#include "agent_bridge/agent_bridge.hpp"

namespace ostrel {

namespace {

// The current sidecar and the ones given up on: input closed, the grace period to exit, then killed.
void stop_sidecars(AgentBridge& bridge) {
  std::optional<Running> current;
  {
    auto sidecars = bridge.running.lock();
    current = std::exchange(sidecars->current, std::nullopt);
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
    std::erase_if(children, [](Child& child) { return has_exited(child); });
    if (children.empty()) return;
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(exit_poll_interval);
  }
  for (auto& child : children) kill_and_reap(child);
}

// Fails every call still queued, and takes no more.
void close_queue(AgentBridge& bridge) {
  std::deque<QueuedCall> refused;
  {
    auto queue = bridge.queue.lock();
    queue->closed = true;
    refused = std::exchange(queue->calls, {});
  }
  for (auto& call : refused) call.done(Err{bridge_error(bridge_messages::stopped, "agent_error")});
}

}  // namespace

void AgentBridge::stop() { stop_sidecars(*this); }

void AgentBridge::shut_down() {
  // First, so a call writing now stops waiting for room and gives up the `running` lock, and every
  // call that takes it later fails instead of starting a sidecar.
  closing.set();
  close_queue(*this);
  stop_sidecars(*this);
}

}  // namespace ostrel
