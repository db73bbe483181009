#pragma once
// Set once, when the program's exit begins: a call waiting for room in the sidecar's input stops
// waiting then, and no call starts anything after it.
#include <atomic>

#include <shell/process/unique_fd.hpp>

namespace ostrel {

class Closing {
 public:
  Closing();
  void set();
  bool is_set() const { return set_.load(); }
  // Readable from the moment the flag is set, for a wait to poll beside its own descriptor; -1 if
  // none could be made, and then a wait runs to its own limit.
  int fd() const { return event_.get(); }

 private:
  std::atomic<bool> set_{false};
  shell::process::UniqueFd event_;
};

}  // namespace ostrel
