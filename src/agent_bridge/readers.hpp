#pragma once
// The two threads that read a sidecar process's output streams.
#include <cstddef>
#include <functional>
#include <memory>

#include <result.hpp>
#include <shell/json.hpp>
#include <shell/process/unique_fd.hpp>

#include "agent_bridge/running.hpp"
#include "agent_bridge/wake_event.hpp"

namespace ostrel {

struct StdoutReader {
  std::function<Result<void>(const shell::Json&)> emit_event;
  SharedPending pending;
  size_t generation = 0;  // the process's number
  std::shared_ptr<ProcessOutput> output;
  shell::process::UniqueFd fd;
  std::shared_ptr<const WakeEvent> released;  // the process's (Child::released)
};

// Reply and event lines until the output ends or a line is not UTF-8; then the calls written to
// this process fail with "The AI agent bridge stopped". Once the bridge has released the process,
// the output ends where nothing more is there to read.
void read_replies(StdoutReader reader);
// Every line of standard error becomes an info record; bytes that are not UTF-8 are replaced, and
// the stream is read to its end, or to where nothing more is there once the process is released,
// so the sidecar never blocks on it.
void read_diagnostics(shell::process::UniqueFd fd, std::shared_ptr<const WakeEvent> released);

}  // namespace ostrel
