#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::updates {

// Managed state: the announced version of the update this run has installed, waiting for a
// restart. The mutex is held only for one comparison or one assignment.
struct PendingUpdate {
  std::mutex mutex;
  std::optional<std::string> version;
};

}  // namespace ostrel::updates
