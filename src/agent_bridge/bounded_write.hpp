#pragma once
// Writing a request to the sidecar without waiting on it for ever.
#include <chrono>
#include <string>
#include <string_view>

#include <result.hpp>

namespace ostrel {

// Writes all of `data` to a non-blocking descriptor, waiting for room in it at most `limit` in all,
// and no longer once `interrupt` (if not -1) is readable. The error is the text for a log record:
// the system's text, or a note that the time ran out or the wait was interrupted.
Result<void> write_within(int fd, std::string_view data, std::chrono::milliseconds limit, int interrupt = -1);

}  // namespace ostrel
