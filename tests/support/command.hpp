#pragma once

#include "support/process.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// The outcome of a short-lived helper command.
struct CommandResult {
    std::optional<ExitStatus> status;  // nullopt: it did not finish in time and was killed
    std::string out;
    std::string err;

    bool succeeded() const { return status && status->exited_with(0); }
};

// Runs a command to completion (killing it after `timeout`).
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 60s);

// Runs a command that must succeed and returns its stdout; throws std::runtime_error naming the
// command, its status and its stderr otherwise.
std::string run_checked(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 60s);

}  // namespace testsupport
