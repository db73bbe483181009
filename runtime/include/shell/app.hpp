#pragma once
// The application: builder with its ordered components, managed state, windows by label,
// the task pool, and the run loop with its exit order.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <result.hpp>

#include "shell/context.hpp"
#include "shell/env.hpp"
#include "shell/invoke.hpp"
#include "shell/state.hpp"
#include "shell/task_pool.hpp"
#include "shell/window.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class EventBus;
class Channel;

enum class RunEventKind { Ready, ExitRequested, Exit, WindowEvent };
enum class WindowEventKind { None, CloseRequested };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::string label;  // for window events
  WindowEventKind window_event = WindowEventKind::None;
  int exit_code = 0;  // for exit requests
};

// The exit code of the exit request that a restart posts: the largest signed 32-bit number.
inline constexpr int restart_exit_code = 2147483647;

// A ready-made part of the runtime. Every member is optional.
struct Component {
  std::string name{};
  // Runs while the application is built, in registration order; an error fails the build.
  std::function<Result<void>(class App&)> setup{};
  // Sees every run event, before the application's own run-event callback.
  std::function<void(class App&, const RunEvent&)> on_event{};
  // Sees every window once it is built and known by its label, before it is first shown.
  std::function<void(class App&, Window&)> on_window_created{};
  // Added to every web view's page scripts, wrapped in a function of its own.
  std::string page_script{};
  // Page commands "plugin:<name>|<command>". Returns false for a command it does not know.
  std::function<bool(class App&, Invocation&)> on_command{};
};

using SetupStep = std::function<Result<void>(class App&)>;
using RunEventCallback = std::function<void(class App&, const RunEvent&)>;

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return ctx_; }
  const Config& config() const { return ctx_.config; }
  const PackageInfo& package() const { return ctx_.package; }
  const Env& env() const { return env_; }
  const std::string& invoke_key() const { return invoke_key_; }
  TaskPool& pool() { return *pool_; }
  StateRegistry& states() { return states_; }
  EventBus& events() { return *events_; }
  Channel& channel() { return *channel_; }
  WebKitWebContext* web_context();
  const std::vector<Component>& components() const { return components_; }

  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return states_.manage(std::move(value));
  }
  template <class T>
  T& state() {
    return states_.get<T>();
  }
  template <class T>
  std::shared_ptr<T> try_state() {
    return states_.try_get<T>();
  }

  // Windows: main thread only.
  Result<Window*> create_window(WindowSpec spec);
  Window* window(const std::string& label);
  Window* window_for_view(WebKitWebView* view);
  std::vector<Window*> windows();
  // Any thread: runs `fn` on the main loop with the window, if it still exists then.
  void with_window(std::string label, std::function<void(Window&)> fn);

  // Ends the event loop; the exit order then runs.
  void exit();
  // Posts an exit request carrying `code` to the event loop; fails once the loop and its exit
  // order have ended.
  Result<void> request_exit(int code);
  // After the exit order, start the program anew instead of ending.
  void request_restart() { restart_requested_ = true; }
  // Restarts the program; never returns. From any other thread: sets the restart flag, posts an
  // exit request with restart_exit_code and blocks the caller for good, and the main thread runs
  // the exit order, which ends in the restart. On the main thread, or when the loop has already
  // ended: the clean-up, then the restart at once.
  [[noreturn]] void restart();
  bool restart_requested() const { return restart_requested_; }
  // A resource to release during clean-up, after the exit hooks and the run-event callback.
  void on_cleanup(std::function<void()> fn);

  // Runs the loop until the application exits, then the exit order (component hooks, the
  // run-event callback, clean-up). Returns whether a restart was requested.
  bool run_until_exit(RunEventCallback on_event);

 private:
  // Closes the windows, then the registered resources in reverse order; runs once.
  void clean_up();

  friend class Builder;
  friend struct AppInternals;
  App();

  Context ctx_;
  Env env_;
  std::string invoke_key_;
  std::unique_ptr<TaskPool> pool_;
  StateRegistry states_;
  std::unique_ptr<EventBus> events_;
  std::unique_ptr<Channel> channel_;
  std::vector<Component> components_;
  InvokeHandler invoke_handler_;
  SetupStep setup_step_;
  GtkApplication* gtk_app_ = nullptr;
  GRef<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::vector<std::function<void()>> cleanups_;
  RunEventCallback run_event_cb_;
  std::atomic<bool> restart_requested_{false};
  bool setup_done_ = false;
  std::once_flag cleaned_up_;
  std::mutex loop_mutex_;
  bool loop_ended_ = false;  // the loop and its exit order are over; guarded by loop_mutex_
};

class Builder {
 public:
  // Draws the invoke key; a random source that fails is fatal.
  Builder();
  Builder& component(Component c);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_.push_back([v = std::move(value)](StateRegistry& r) { r.manage(v); });
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupStep step);
  const std::string& invoke_key() const { return invoke_key_; }

  // Initialises the toolkit, creates the application and runs the component setups in order.
  // The error text is the complete fatal message.
  Result<std::unique_ptr<App>> build(Context ctx);

 private:
  std::string invoke_key_;
  std::vector<Component> components_;
  std::vector<std::function<void(StateRegistry&)>> states_;
  InvokeHandler invoke_handler_;
  SetupStep setup_;
};

// Runs the application for the rest of the process: the loop, the exit order, then a restart
// if one was requested, else exit status 0.
[[noreturn]] void run(std::unique_ptr<App> app, RunEventCallback on_event);

// Writes the message to standard error and ends the process with status 101.
[[noreturn]] void fatal(const std::string& message);

}  // namespace shell
