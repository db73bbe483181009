#include "agent_bridge/child.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace ostrel {

bool has_exited(Child& child) {
  if (child.reaped || child.pid <= 0) return true;
  int status;
  pid_t r;
  do {
    r = ::waitpid(child.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  child.reaped = true;  // exited and collected, or the poll failed: either way never wait again
  return true;
}

void kill_and_reap(Child& child) {
  if (child.reaped || child.pid <= 0) return;
  ::kill(child.pid, SIGKILL);
  int status;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.reaped = true;
}

}  // namespace ostrel
