/*
 * Prints the lock failure to standard error, flushed so the message is out before the abort.
 */
#include "agent_bridge/guarded.hpp"

#include <cstdio>
#include <cstdlib>

namespace ostrel {

void lock_failure(const char* name, const char* why) {
  std::fprintf(stderr, "agent bridge: cannot take the %s lock: %s\n", name, why);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ostrel
