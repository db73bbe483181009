/*
 * Runs short helper commands through Process to completion, gathering exit status, stdout and
 * stderr; run_checked turns any failure into a std::runtime_error.
 */
#include "support/command.hpp"

#include <stdexcept>

namespace testsupport {

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    Process process(argv);
    CommandResult result;
    result.status = process.wait_exit(timeout);
    result.out = process.stdout_text();
    result.err = process.stderr_text();
    return result;
}

std::string run_checked(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    CommandResult result = run_command(argv, timeout);
    if (result.succeeded()) return result.out;
    std::string command;
    // Arguments are joined with single spaces and no quoting, so {"a", "b c"} prints as `a b c`.
    for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg;
    // An empty status means the wait ran out, so the default 60s limit reads "timed out after
    // 60000 ms".
    std::string outcome = result.status ? describe(*result.status) : "timed out after " + std::to_string(timeout.count()) + " ms";
    throw std::runtime_error("`" + command + "` failed (" + outcome + "): " + result.err);
}

}  // namespace testsupport
