#include "agent_bridge/wake_event.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace ostrel {

WakeEvent::WakeEvent() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeEvent::set() {
  if (set_.exchange(true) || !event_) return;
  const uint64_t one = 1;
  // Never read back: it stays readable for every later wait.
  [[maybe_unused]] ssize_t n = ::write(event_.get(), &one, sizeof one);
}

}  // namespace ostrel
