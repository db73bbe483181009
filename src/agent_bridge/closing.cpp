#include "agent_bridge/closing.hpp"

namespace ostrel {

std::shared_ptr<const WakeEvent> Closing::current() const {
  std::lock_guard lock(m_);
  return current_;
}

void Closing::close(bool for_good) {
  std::lock_guard lock(m_);
  for_good_ = for_good_ || for_good;
  current_->set();
}

void Closing::reopen() {
  std::lock_guard lock(m_);
  // Never after the exit's stop, even from a stop running beside it; and a stop running beside
  // another that has reopened already leaves the new event to the calls that hold it.
  if (for_good_ || !current_->is_set()) return;
  current_ = std::make_shared<WakeEvent>();
}

}  // namespace ostrel
