#pragma once
// Which calls a stop of the bridge ends. Every call takes the current event as it starts; a stop
// sets it, so the calls present at the stop fail instead of writing their line, and one waiting for
// room in the sidecar's input stops waiting. Once the stop has taken the sidecar, calls that start
// later get a new event and work as usual, unless the stop was the exit's: then every call fails.
#include <memory>
#include <mutex>

#include "agent_bridge/wake_event.hpp"

namespace ostrel {

class Closing {
 public:
  // The event of a call that starts now.
  std::shared_ptr<const WakeEvent> current() const;
  // Sets the current event; `for_good` (the exit) keeps it current for every later call.
  void close(bool for_good);
  // After a stop that was not for good: calls that start from now on get a new event.
  void reopen();

 private:
  mutable std::mutex m_;
  std::shared_ptr<WakeEvent> current_ = std::make_shared<WakeEvent>();
  bool for_good_ = false;
};

}  // namespace ostrel
