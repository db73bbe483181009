#pragma once
// Starting the program anew: the last step of an exit that a restart asked for.
#include <string_view>

#include "shell/env.hpp"

namespace shell {

// The application's log target; a restart is the last step of its exit and logs under it too.
inline constexpr std::string_view app_log_target = "shell::app";

// Starts the "APPIMAGE" file of the record, else the starting executable, with the recorded
// arguments less the program name, does not wait for it and ends this process with status 0.
// Without either there is nothing to start, and the process only exits.
[[noreturn]] void restart_process(const Env& env);

}  // namespace shell
