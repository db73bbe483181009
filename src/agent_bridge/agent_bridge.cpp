/*
 * Sets up the bridge with a named, shared pending map and its write limit.
 */
#include "agent_bridge/agent_bridge.hpp"

namespace ostrel {

AgentBridge::AgentBridge(std::chrono::milliseconds limit)
    : pending(std::make_shared<Guarded<PendingMap>>("pending")), write_limit(limit) {}

}  // namespace ostrel
