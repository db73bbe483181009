#pragma once
// Starting a program with its three standard streams on new pipes.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <result.hpp>
#include <shell/process/spawn.hpp>
#include <shell/process/unique_fd.hpp>

#include "agent_bridge/child.hpp"

namespace ostrel {

struct StartedProcess {
  Child child;
  shell::process::UniqueFd input;   // write end of its standard input, non-blocking
  shell::process::UniqueFd output;  // read end of its standard output
  shell::process::UniqueFd errors;  // read end of its standard error
};

struct ProcessSpec {
  std::filesystem::path program;             // also the child's first argument; no other arguments
  std::optional<std::string> working_dir{};  // else the child keeps this process's
  // Added to this process's environment, replacing variables of the same name.
  shell::process::EnvironmentVariables extra_env{};
};

// The child leads a new process group; every signal's disposition is reset to the default and no
// signal is blocked in it, and it inherits no descriptor but its three pipes. The error is the
// system's error number (a working directory that cannot be entered included).
Result<StartedProcess, int> start_process(const ProcessSpec& spec);

}  // namespace ostrel
