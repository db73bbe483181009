// Ending the sidecar at exit or before a restart.
#include <thread>
#include <utility>

#include "agent_bridge/agent_bridge.hpp"

namespace ostrel {

namespace {

void stop_sidecars(AgentBridge& bridge, bool for_good) {
  std::optional<Running> current;
  std::vector<Child> children;
  {
    auto sidecars = bridge.running.lock();
    // Under the same lock as a call's start, so no call starts one after this.
    if (for_good) sidecars->shut_down = true;
    current = std::exchange(sidecars->current, std::nullopt);
    children = std::exchange(sidecars->let_go, {});
  }
  if (!current && children.empty()) return;
  if (current) {
    current->input.reset();  // the sidecar sees the end of its input
    children.push_back(std::move(current->child));
    current.reset();
  }

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(3);
  for (;;) {
    std::erase_if(children, [](Child& child) { return has_exited(child); });
    if (children.empty()) return;
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& child : children) kill_and_reap(child);
}

}  // namespace

void AgentBridge::stop() { stop_sidecars(*this, false); }

void AgentBridge::shut_down() { stop_sidecars(*this, true); }

}  // namespace ostrel
