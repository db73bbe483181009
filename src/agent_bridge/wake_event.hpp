#pragma once
// Set once, from any thread; a thread that waits on a descriptor polls beside this one's to stop
// waiting then.
#include <atomic>

#include <shell/process/unique_fd.hpp>

namespace ostrel {

class WakeEvent {
 public:
  WakeEvent();
  void set();
  bool is_set() const { return set_.load(); }
  // Readable from the moment the event is set, for a wait to poll beside its own descriptor; -1 if
  // none could be made, and then a wait runs to its own end.
  int fd() const { return event_.get(); }

 private:
  std::atomic<bool> set_{false};
  shell::process::UniqueFd event_;
};

}  // namespace ostrel
