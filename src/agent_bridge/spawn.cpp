// Starting a sidecar process: its environment, working directory and reader threads.
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include <shell/os_error.hpp>

#include "agent_bridge/agent_bridge.hpp"
#include "agent_bridge/readers.hpp"
#include "agent_bridge/sidecar.hpp"
#include "agent_bridge/start_process.hpp"

namespace ostrel {
namespace {

// The system's text for the error number follows the fixed start message, tagged "unavailable"
// like a missing sidecar.
shell::Json start_error(int error_number) {
  return bridge_error(bridge_messages::start_failed + shell::os_error_text(error_number), "unavailable");
}

// Each adapter path and the instructions file are exported only if they exist at this moment, so
// an absent one leaves its variable unset.
ProcessSpec sidecar_spec(const BridgeHost& host, const std::optional<std::filesystem::path>& dir,
                         std::filesystem::path program) {
  ProcessSpec spec{.program = std::move(program)};
  // HOME as raw bytes, whatever it holds: an empty or missing directory fails the start.
  if (const char* home = std::getenv("HOME")) spec.working_dir = home;
  if (auto claude = sidecar("claude-agent-acp", dir)) spec.extra_env.emplace_back("OSTREL_ACP_CLAUDE", claude->string());
  if (auto codex = sidecar("codex-acp", dir)) spec.extra_env.emplace_back("OSTREL_ACP_CODEX", codex->string());
  // resource_dir is optional on the host; without it, or when it yields nothing, no instructions
  // variable is set.
  if (auto resources = host.resource_dir ? host.resource_dir() : std::nullopt) {
    auto instructions = *resources / "agent" / "OSTREL.md";
    struct stat st;
    if (::stat(instructions.c_str(), &st) == 0)
      spec.extra_env.emplace_back("OSTREL_INSTRUCTIONS_FILE", instructions.string());
  }
  return spec;
}

}  // namespace

Result<Running, shell::Json> AgentBridge::spawn(const BridgeHost& host) {
  const auto dir = host.executable_dir();
  auto program = sidecar(sidecar_name, dir);
  if (!program) return Err{bridge_error(bridge_messages::missing, "unavailable")};

  auto started = start_process(sidecar_spec(host, dir, std::move(*program)));
  if (!started) return Err{start_error(started.error())};

  // The number is taken only after the process exists, so a failed start leaves the counter
  // unchanged; the reply reader tags pending calls with it.
  const size_t number = ++generation;
  auto output = std::make_shared<ProcessOutput>();
  try {
    // Both readers share the child's released event; the reply reader also shares the pending map
    // and the output flag with the returned Running.
    std::thread(read_replies, StdoutReader{
                                  .emit_event = host.emit_event,
                                  .pending = pending,
                                  .generation = number,
                                  .output = output,
                                  .fd = std::move(started->output),
                                  .released = started->child.released,
                              })
        .detach();
    // std::thread throws std::system_error when a thread cannot start, which the catch turns into
    // a start error.
    std::thread(read_diagnostics, std::move(started->errors), started->child.released).detach();
  } catch (const std::system_error& e) {
    // A process nobody reads from is of no use; it keeps its number all the same.
    kill_and_reap(started->child);
    return Err{start_error(e.code().value())};
  }
  // The output and errors descriptors already belong to the readers; Running keeps only the child
  // and its input.
  return Running{
      .child = std::move(started->child),
      .input = std::move(started->input),
      .generation = number,
      .output = std::move(output),
  };
}

}  // namespace ostrel
