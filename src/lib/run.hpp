#pragma once
#include <result.hpp>
#include <shell/app.hpp>

namespace ostrel {

// Configures the runtime, builds the application and runs it for the rest of the process.
[[noreturn]] void run();

// Runs once when the event loop is ready: main window, updates, deep links.
Result<void> setup(shell::App& app);

// Acts on the final exit event only.
void on_run_event(shell::App& app, const shell::RunEvent& event);

// Builds the compiled-in context on a start-up thread with an 8 MiB stack and waits for it.
shell::Context build_context_on_startup_thread();

}  // namespace ostrel
