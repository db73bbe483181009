#pragma once
// The engine's web processes that a program started, found in /proc.
#include <sys/types.h>

#include <vector>

namespace testsupport {

// Ends with SIGKILL, as the kernel's out-of-memory killer does, every web process (WebKit names
// them in /proc, cut to 15 bytes) below `ancestor`, a sandbox it started included; gives their ids.
std::vector<pid_t> kill_web_processes_below(pid_t ancestor);

}  // namespace testsupport
