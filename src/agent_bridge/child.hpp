#pragma once
// A started sidecar process, the leader of a process group of its own, which holds whatever the
// sidecar starts in turn: a wrapper's agent, a launcher's child. The leader is only ever waited for
// by its id; the group is signalled as a whole.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <utility>

#include "agent_bridge/wake_event.hpp"

namespace ostrel {

// How long a sidecar whose input was closed may take to exit before it is killed.
inline constexpr std::chrono::seconds stop_grace{3};
// How often a sidecar given that time is looked at.
inline constexpr std::chrono::milliseconds exit_poll_interval{50};

struct Child {
  pid_t pid = -1;       // also the id of its process group
  bool reaped = false;  // its status has been collected: the id may belong to another process now
  // No process is left in its group, or all were killed: the id may name another group now. While
  // any process remains in the group, the system gives its id to no other process.
  bool group_ended = false;
  // Set once the bridge is done with the process and its group, when the child is dropped: its
  // output readers stop waiting then, for a process out of the group's reach (one that made a
  // session of its own) may hold the pipes for ever.
  std::shared_ptr<WakeEvent> released;

  Child() = default;
  explicit Child(pid_t id) : pid(id), released(std::make_shared<WakeEvent>()) {}
  Child(Child&& o) noexcept
      : pid(std::exchange(o.pid, -1)), reaped(o.reaped), group_ended(o.group_ended), released(std::move(o.released)) {}
  Child& operator=(Child&& o) noexcept {
    release();
    pid = std::exchange(o.pid, -1);
    reaped = o.reaped;
    group_ended = o.group_ended;
    released = std::move(o.released);
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { release(); }

 private:
  void release() {
    if (released) released->set();
  }
};

// Whether the child itself has ended, without blocking; an ended child is reaped. A poll that fails
// counts as ended, since nothing more can be learnt about the child then.
bool has_exited(Child& child);
// Whether the child has ended and no other process is left in its group, without blocking.
bool group_has_ended(Child& child);
// Kills the group and the child itself with SIGKILL and waits until the child is reaped; errors
// are ignored. The others in the group are not this process's children: the system collects them.
void kill_and_reap(Child& child);

}  // namespace ostrel
