#pragma once
// Sidecars the bridge has given up on (a request it could not write, output it can no longer read)
// are stopped as stop stops one: their input is already closed, their process group gets the grace
// period to end and is killed after it, and they are reaped. One thread watches them, and only
// while there are any; it holds a share of this record, so it may outlive the bridge.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "agent_bridge/child.hpp"

namespace ostrel {

class GivenUp : public std::enable_shared_from_this<GivenUp> {
 public:
  // Takes a child whose input has been closed; it is killed once the grace period has passed.
  void add(Child child);
  // The children not yet ended, for a caller that ends them itself (stop).
  std::vector<Child> take_all();
  // How many are still being waited for.
  size_t count();

 private:
  using clock = std::chrono::steady_clock;
  struct Stopping {
    Child child;
    clock::time_point deadline;
  };
  void watch();

  std::mutex m_;
  std::condition_variable changed_;
  std::vector<Stopping> stopping_;
  bool watching_ = false;
};

}  // namespace ostrel
