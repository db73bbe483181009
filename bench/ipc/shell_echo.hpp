#pragma once
// The channel under test: an application whose page may call "echo" (answers with its arguments,
// JSON or bytes as they came) and "emit_events" (emits {event, count} events to every page, then
// answers {started_ms} stamped before the first).
#include <string>

#include <result.hpp>
#include <shell/context.hpp>
#include <shell/invoke.hpp>

namespace bench {

// A context whose access table grants those commands and event listening to pages of `origin`.
Result<shell::Context> echo_context(const std::string& origin);

bool handle_echo_command(shell::Invocation& inv);

}  // namespace bench
