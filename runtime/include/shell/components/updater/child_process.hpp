#pragma once
// The installer's child processes: a program looked up on PATH, started with the default signal
// dispositions and an empty signal mask, and waited for.
#include <string>
#include <vector>

#include <result.hpp>

#include "shell/components/updater/secret_text.hpp"

namespace shell::updater {

// How a child ended.
struct ExitStatus {
  int code = -1;  // -1 when a signal ended it
  bool success() const { return code == 0; }
};

// With this program's own standard streams. The error is the operating system's message when
// the program cannot be started or waited for.
Result<ExitStatus> run_inheriting(const std::vector<std::string>& argv);

// Standard input on the null device, standard output kept in `output` and standard error read and
// dropped, both read while the child runs so that it never blocks on a full pipe.
Result<ExitStatus> run_capturing(const std::vector<std::string>& argv, SecretText& output);

// Writes `input` to the child's standard input and closes it, then waits. Standard output and
// error go to the null device: nobody reads them, and a child that writes much must not block.
// A child that closes its input unread is judged by its exit status alone.
Result<ExitStatus> run_with_input(const std::vector<std::string>& argv, const SecretText& input);

}  // namespace shell::updater
