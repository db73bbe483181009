/*
 * Keeps given-up sidecars in a list that one detached watcher thread checks every
 * exit_poll_interval. It drops children whose group has ended and kills those past their deadline.
 * add starts the watcher when none runs; take_all empties the list and wakes the watcher so it
 * exits.
 */
#include "agent_bridge/given_up.hpp"

#include <system_error>
#include <thread>

namespace ostrel {

void GivenUp::add(Child child) {
  if (group_has_ended(child)) return;
  std::lock_guard lock(m_);
  stopping_.push_back(Stopping{std::move(child), clock::now() + stop_grace});
  if (watching_) return;
  try {
    // The thread shares ownership through shared_from_this, so a GivenUp must be held by a
    // shared_ptr; watching_ is set only once the thread exists.
    std::thread([self = shared_from_this()] { self->watch(); }).detach();
    watching_ = true;
  } catch (const std::system_error&) {
    // Nobody could wait out the grace period: end it now rather than leave it running.
    kill_and_reap(stopping_.back().child);
    stopping_.pop_back();
  }
}

std::vector<Child> GivenUp::take_all() {
  std::vector<Child> children;
  {
    std::lock_guard lock(m_);
    for (auto& s : stopping_) children.push_back(std::move(s.child));
    stopping_.clear();
  }
  // Wakes the watcher early, so it finds the list empty and returns.
  changed_.notify_all();
  return children;
}

size_t GivenUp::count() {
  std::lock_guard lock(m_);
  return stopping_.size();
}

void GivenUp::watch() {
  std::unique_lock lock(m_);
  for (;;) {
    const auto now = clock::now();
    std::erase_if(stopping_, [now](Stopping& s) {
      if (group_has_ended(s.child)) return true;
      if (now < s.deadline) return false;
      kill_and_reap(s.child);
      return true;
    });
    if (stopping_.empty()) {
      watching_ = false;
      return;
    }
    changed_.wait_for(lock, exit_poll_interval);
  }
}

}  // namespace ostrel
