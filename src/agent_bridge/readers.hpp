#pragma once
// The two threads that read a sidecar process's output streams.
#include <cstddef>
#include <functional>
#include <memory>

#include <result.hpp>
#include <shell/json.hpp>
#include <shell/process/unique_fd.hpp>

#include "agent_bridge/running.hpp"

namespace ostrel {

struct StdoutReader {
  std::function<Result<void>(const shell::Json&)> emit_event;
  SharedPending pending;
  size_t generation = 0;  // the process's number
  std::shared_ptr<ProcessOutput> output;
  shell::process::UniqueFd fd;
};

// Reply and event lines until the output ends or a line is not UTF-8; then the calls written to
// this process fail with "The AI agent bridge stopped".
void read_replies(StdoutReader reader);
// Every line of standard error becomes an info record; bytes that are not UTF-8 are replaced, and
// the stream is read to its end so the sidecar never blocks on it.
void read_diagnostics(shell::process::UniqueFd fd);

}  // namespace ostrel
