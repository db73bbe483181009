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

bool group_has_ended(Child& child) {
  if (child.group_ended || child.pid <= 0) return true;
  // Until the leader is reaped it counts as in the group, even once it has exited.
  if (!has_exited(child)) return false;
  if (::kill(-child.pid, 0) == 0 || errno != ESRCH) return false;
  child.group_ended = true;
  return true;
}

void kill_and_reap(Child& child) {
  if (child.pid <= 0) return;
  if (!child.group_ended) ::kill(-child.pid, SIGKILL);
  child.group_ended = true;
  if (child.reaped) return;
  // Also the child itself, in case it has moved to another group.
  ::kill(child.pid, SIGKILL);
  int status;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.reaped = true;
}

}  // namespace ostrel
