#pragma once
// Starting the program anew: the last step of an exit that a restart asked for.
#include "shell/env.hpp"

namespace shell {

// Starts the "APPIMAGE" file of the record, else the starting executable, with the recorded
// arguments less the program name, does not wait for it and ends this process with status 0.
// Without either there is nothing to start, and the process only exits.
[[noreturn]] void restart_process(const Env& env);

}  // namespace shell
