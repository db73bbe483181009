#pragma once
// A started child process, known by its id; it is only ever waited for by that id.
#include <sys/types.h>

#include <chrono>
#include <utility>

namespace ostrel {

// How long a sidecar whose input was closed may take to exit before it is killed.
inline constexpr std::chrono::seconds stop_grace{3};
// How often a sidecar given that time is looked at.
inline constexpr std::chrono::milliseconds exit_poll_interval{50};

struct Child {
  pid_t pid = -1;
  bool reaped = false;  // its status has been collected: the id may belong to another process now

  Child() = default;
  explicit Child(pid_t id) : pid(id) {}
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), reaped(o.reaped) {}
  Child& operator=(Child&& o) noexcept {
    pid = std::exchange(o.pid, -1);
    reaped = o.reaped;
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
};

// Whether the child has ended, without blocking; an ended child is reaped. A poll that fails
// counts as ended, since nothing more can be learnt about the child then.
bool has_exited(Child& child);
// Kills the child with SIGKILL and waits until it is reaped; errors of both are ignored.
void kill_and_reap(Child& child);

}  // namespace ostrel
