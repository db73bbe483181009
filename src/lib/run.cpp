/*
 * Starts the program. It ignores SIGPIPE, registers the shell components and the managed agent
 * bridge, and builds the compiled-in context on a start-up thread. It then gives the shell's event
 * loop the process, and the loop's exit event shuts the bridge down.
 */
#include "lib/run.hpp"

#include <pthread.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <optional>

#include <manifest/manifest.hpp>
#include <shell/components/deep_link.hpp>
#include <shell/components/dialog.hpp>
#include <shell/components/notification.hpp>
#include <shell/components/opener.hpp>
#include <shell/components/single_instance.hpp>
#include <shell/components/updater.hpp>
#include <shell/components/window_state.hpp>
#include <shell/os_error.hpp>

#include "agent_bridge/agent_bridge.hpp"
#include "lib/command_table.hpp"
#include "lib/deep_links.hpp"

namespace ostrel {
namespace {

// Filled by the start-up thread: the context when building succeeded, otherwise only the failure
// text.
struct StartupJob {
  std::optional<shell::Context> context;
  std::string failure;
};

void* startup_thread_body(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  try {
    // Every exception is caught here so none leaves the thread's start routine; the caller turns
    // the text into a fatal error.
    job->context = manifest::inner(shell::AssetTable{});
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// Saved and restored window state is limited to the window labelled "main"; popups ("popup-N")
// keep none.
bool is_main_window(const std::string& label) { return label == "main"; }

}  // namespace

shell::Context build_context_on_startup_thread() {
  StartupJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A thread of its own is what lets this 8 MiB stack apply to the context's construction,
  // whatever the main thread's stack is.
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, startup_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    shell::fatal("unable to create thread with 8MiB stack: " + shell::os_error_text(rc));
  pthread_setname_np(thread, "create-context");
  // Joining before `job` is read makes the thread's writes visible, and keeps `job`, which lives
  // on this frame, alive for as long as the thread uses it.
  pthread_join(thread, nullptr);
  if (!job.context)
    shell::fatal(job.failure + "\nthe generated application context panicked while it was being created");
  return std::move(*job.context);
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  // Only the final exit stops the bridge; every other event kind is ignored.
  if (event.kind != shell::RunEventKind::Exit) return;
  app.state<AgentBridge>().shut_down();
}

void run() {
  // A write to a closed pipe must fail with an error rather than end the program.
  std::signal(SIGPIPE, SIG_IGN);

  shell::Builder builder;
  builder.component(shell::single_instance::component(on_second_instance))
      .component(shell::deep_link::component())
      .component(shell::opener::component(shell::opener::Options{.intercept_link_clicks = true}))
      .component(shell::dialog::component())
      .component(shell::notification::component())
      .component(shell::updater::component())
      .component(shell::window_state::component(shell::window_state::Options{
          .flags = shell::window_state::Size | shell::window_state::Position | shell::window_state::Maximized |
                   shell::window_state::Visible | shell::window_state::Fullscreen,
          .filter = is_main_window,
      }));
  builder.manage(std::make_shared<AgentBridge>());
  builder.invoke_handler(handle_command).setup(setup);

  // A failed build ends the process through shell::fatal, so shell::run only ever receives a built
  // application.
  auto app = builder.build(build_context_on_startup_thread());
  if (!app) shell::fatal(app.error());
  shell::run(std::move(app).value(), on_run_event);
}

}  // namespace ostrel
