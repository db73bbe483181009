#include "agent_bridge/closing.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace ostrel {

Closing::Closing() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Closing::set() {
  set_ = true;
  if (!event_) return;
  const uint64_t one = 1;
  // Never read back: it stays readable for every later wait.
  [[maybe_unused]] ssize_t n = ::write(event_.get(), &one, sizeof one);
}

}  // namespace ostrel
