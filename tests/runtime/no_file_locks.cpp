/*
 * Overrides flock for the whole test binary: from a NoFileLocks construction until a destruction,
 * every call fails with ENOLCK; otherwise it forwards to the next flock the dynamic linker finds.
 */
#include "no_file_locks.hpp"

#include <dlfcn.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> locks_fail{false};
}

namespace testsupport {
NoFileLocks::NoFileLocks() { locks_fail = true; }
NoFileLocks::~NoFileLocks() { locks_fail = false; }
}  // namespace testsupport

extern "C" int flock(int fd, int operation) noexcept {
  if (locks_fail) {
    errno = ENOLCK;
    return -1;
  }
  using Flock = int (*)(int, int);
  static const auto next = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  return next(fd, operation);
}
