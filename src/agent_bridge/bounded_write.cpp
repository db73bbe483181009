#include "agent_bridge/bounded_write.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <shell/os_error.hpp>

namespace ostrel {

Result<void> write_within(int fd, std::string_view data, std::chrono::milliseconds limit, int interrupt) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(shell::os_error_text(errno));
    // The pipe is full: wait for the reader to make room, up to the deadline.
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0)
        return fail("the sidecar took no input for " + std::to_string(limit.count()) + " ms");
      pollfd p[2] = {{.fd = fd, .events = POLLOUT, .revents = 0}, {.fd = interrupt, .events = POLLIN, .revents = 0}};
      int r = ::poll(p, interrupt >= 0 ? 2 : 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(shell::os_error_text(errno));
      if (interrupt >= 0 && p[1].revents != 0) return fail("the wait for room was interrupted");
      if (r > 0) break;  // writable, or an error that the next write reports
    }
  }
  return {};
}

}  // namespace ostrel
