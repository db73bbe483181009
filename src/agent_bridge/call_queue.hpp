#pragma once
// Calls that have to wait before their line can go out (for a sidecar to start, or for room in its
// input). They are sent in turn by one task at a time, so waiting calls hold one thread of the
// blocking pool between them rather than one each, and other work in that pool is never starved.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <shell/oneshot.hpp>

#include "agent_bridge/bridge_host.hpp"
#include "agent_bridge/running.hpp"
#include "agent_bridge/wake_event.hpp"

namespace ostrel {

struct QueuedCall {
  BridgeHost host;
  uint64_t id = 0;
  std::string line;
  shell::OneshotSender<CallOutcome> reply;
  shell::OneshotReceiver<CallOutcome> receiver;
  std::function<void(CallOutcome)> done;
  std::shared_ptr<const WakeEvent> closing;  // the call's own (closing.hpp)
};

struct CallQueue {
  std::deque<QueuedCall> calls;
  bool sending = false;  // a task is sending them
};

}  // namespace ostrel
