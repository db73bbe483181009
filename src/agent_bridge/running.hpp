#pragma once
// One started sidecar process, and the calls that wait for replies from the sidecar.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <result.hpp>
#include <shell/json.hpp>
#include <shell/oneshot.hpp>
#include <shell/process/unique_fd.hpp>

#include "agent_bridge/child.hpp"
#include "agent_bridge/guarded.hpp"

namespace ostrel {

// A call's outcome: the sidecar's "result", or an error value (the sidecar's "error" or the bridge's own).
using CallOutcome = Result<shell::Json, shell::Json>;

// Whether a process's standard output has ended (or become unreadable). Set by its stdout reader
// with the pending lock held, so a call that registers under that lock sees it reliably.
struct ProcessOutput {
  std::atomic<bool> ended{false};
};

struct Running {
  Child child;
  shell::process::UniqueFd input;  // write end of the sidecar's standard input; dropping it closes the input
  size_t generation = 0;  // the process's number: 1 for the first one started
  std::shared_ptr<ProcessOutput> output;
};

// The current sidecar; the ones the bridge has given up on are stopped apart (given_up.hpp).
struct Sidecars {
  std::optional<Running> current;
};

// A waiting call: its reply slot and the number of the process its request was written to.
struct PendingCall {
  shell::OneshotSender<CallOutcome> reply;
  size_t generation = 0;
};
using PendingMap = std::unordered_map<uint64_t, PendingCall>;
using SharedPending = std::shared_ptr<Guarded<PendingMap>>;

}  // namespace ostrel
