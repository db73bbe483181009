/*
 * Builds and runs the application. A Builder collects components, an invoke handler and a setup
 * step. Its build claims the main thread, initialises GTK, creates the App with its task pool,
 * event bus and channel, registers a local GtkApplication and runs each component's setup in
 * order. run_until_exit drives the GTK loop: on the first activation it runs the setup step once
 * and dispatches Ready, and after the loop it dispatches Exit and cleans up. The process then ends
 * through end_process under a shared lock, restarting first if a restart was requested.
 */
#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <z85/z85.hpp>

#include "app_internals.hpp"
#include "core_components.hpp"
#include "exit_signals.hpp"
#include "restart.hpp"
#include "shell/channel.hpp"
#include "shell/events.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"
#include "shell/paths.hpp"
#include "shell/replace_file.hpp"
#include "window_factory.hpp"

namespace shell {

// Flushes stderr itself because _exit, unlike exit, runs no atexit handlers or static destructors
// and flushes no stdio buffers.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

namespace {

// getrandom may return fewer bytes than asked or fail with EINTR, so the loop retries until all 16
// bytes are filled. Any other error is fatal. Z85 turns every 4 bytes into 5 characters, so the
// key is 20 characters, and a failed encoding is fatal too.
std::string draw_invoke_key() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal(std::string("failed to read the invoke key from the random source: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  auto key = z85::encode(bytes);
  if (!key) fatal("failed to encode the invoke key: " + key.error());
  return *key;
}

// The pool gets at least two workers, also when hardware_concurrency reports 0 for unknown or
// reports 1. With 8 reported, it gets 8.
unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

// Held by whoever ends the process: the main thread after its exit order, or a restart that was
// asked for after that order had passed. Either one reads the restart flag under it.
std::mutex process_end;

// The lock is never released, because _exit does not return. A second caller, such as a restart
// from a worker racing the main thread's exit, blocks here until the process is gone.
[[noreturn]] void end_process(const App& app) {
  std::lock_guard lock(process_end);
  // A worker may be part-way through replacing a file (an update's image, say); the process does
  // not wait for it, and what it was writing goes with the process.
  abandon_replacements();
  // Read under the lock, so a restart requested before this thread took the lock is seen. It uses
  // the environment read at build time.
  if (app.restart_requested()) restart_process(app.env());
  // Flushed explicitly because _exit skips the stdio flushing that exit would do.
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may sit in blocking calls with no time limit; end without joining them.
  _exit(0);
}

}  // namespace

// ---- Builder ----

Builder::Builder() : invoke_key_(draw_invoke_key()) {}

// Components run in the order added, and the core components come after all of them.
Builder& Builder::component(Component c) {
  components_.push_back(std::move(c));
  return *this;
}

// A later call replaces the earlier handler; only one is kept.
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

// A later call replaces the earlier step; only one is kept.
Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context ctx) {
  // Claimed before GTK is initialised, so the thread that builds is the one later treated as the
  // main thread.
  claim_main_thread();
  GErrorSlot err;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, err.out())) {
    // GTK can fail without setting an error, so the message falls back to a fixed text.
    std::string why = err ? err.message() : "cannot open display";
    return fail("Failed to initialize gtk backend!: " + why);
  }

  std::unique_ptr<App> app(new App());
  app->ctx_ = std::move(ctx);
  app->env_ = read_env();
  app->invoke_key_ = invoke_key_;
  app->pool_ = std::make_unique<TaskPool>(worker_count(), 64);
  // The event bus and the channel hold a reference to the App, so they are made only after it
  // exists, and the App owns them.
  app->events_ = std::make_unique<EventBus>(*app);
  app->channel_ = std::make_unique<Channel>(*app);
  app->invoke_handler_ = std::move(invoke_handler_);
  app->setup_step_ = std::move(setup_);

  // No application id: the toolkit application claims no bus name and is always local.
  app->gtk_app_ = gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS);
  GErrorSlot reg_err;
  // On failure the App is dropped here, and its destructor releases the GtkApplication created
  // just above.
  if (!g_application_register(G_APPLICATION(app->gtk_app_), nullptr, reg_err.out()))
    return fail(std::string("Failed to initialize gtk backend!: ") + reg_err.message());

  for (auto& register_state : states_) register_state(app->states_);
  app->components_ = std::move(components_);
  // Core components follow the application's. Their setup therefore runs later, and a plugin
  // lookup by name in Channel::dispatch, which stops at the first match, finds an application
  // component before a core one of the same name.
  for (auto& core : core_components()) app->components_.push_back(std::move(core));

  // Components without a setup are skipped. The first failing setup stops the build, and no later
  // setup runs.
  for (auto& c : app->components_) {
    if (!c.setup) continue;
    auto r = c.setup(*app);
    if (!r) return fail("error while running the application: failed to set up component " + c.name + ": " + r.error());
  }
  return app;
}

// ---- App ----

App::App() = default;

// Only the toolkit application is released here. Windows and registered cleanups are handled by
// clean_up, not by the destructor.
App::~App() {
  if (gtk_app_) g_object_unref(gtk_app_);
}

// Made on the first call and cached, so the data manager, cookie storage and channel attachment
// happen once per App.
WebKitWebContext* App::web_context() {
  if (web_context_) return web_context_.get();
  std::string dir;
  if (auto d = local_data_dir(config())) {
    std::error_code ec;
    // The error_code overload keeps a failure from throwing. Both this result and mkdir's are
    // ignored, so an existing directory is no problem, and 0700 limits a new directory to its
    // owner.
    std::filesystem::create_directories(d->parent_path(), ec);
    ::mkdir(d->c_str(), 0700);
    dir = d->string();
  }
  // With no local data directory, both directory properties are passed as null and cookies get no
  // persistent file below.
  auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", dir.empty() ? nullptr : dir.c_str(), "base-cache-directory",
      dir.empty() ? nullptr : dir.c_str(), nullptr));
  // Scroll bars are drawn by the page's own rules, not in the desktop theme's style.
  web_context_ = GRef<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), "use-system-appearance-for-scrollbars", FALSE,
      nullptr)));
  if (!dir.empty()) {
    std::string cookies = dir + "/cookies";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  }
  channel_->attach_context(web_context_.get());
  return web_context_.get();
}

// Labels are unique, so a duplicate is rejected before any window is built.
Result<Window*> App::create_window(WindowSpec spec) {
  if (windows_.count(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
  auto made = build_window(*this, std::move(spec), gtk_app_);
  if (!made) return Err{made.error()};
  Window* w = made->get();
  // Stored before the on_window_created hooks run, so a hook can already find the window by its
  // label. finish_window runs only after every hook.
  windows_.emplace(w->label, std::move(*made));
  for (auto& c : components_)
    if (c.on_window_created) c.on_window_created(*this, *w);
  finish_window(*this, *w);
  return w;
}

// Returns null for an unknown label, so callers must check.
Window* App::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// A linear scan over all windows, comparing the view pointer.
Window* App::window_for_view(WebKitWebView* view) {
  for (auto& [label, w] : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

std::vector<Window*> App::windows() {
  std::vector<Window*> out;
  for (auto& [label, w] : windows_) out.push_back(w.get());
  return out;
}

// The label is captured by value and looked up only when the task runs on the main thread. If the
// window closed in between, fn is skipped without notice.
void App::with_window(std::string label, std::function<void(Window&)> fn) {
  post_to_main([this, label = std::move(label), fn = std::move(fn)] {
    if (Window* w = window(label)) fn(*w);
  });
}

// The result is dropped, so calling this after the loop has ended does nothing.
void App::exit() { (void)request_exit(0); }

Result<void> App::request_exit(int code) {
  // The same mutex guards loop_ended_ in run_until_exit. Once the loop is marked ended, no exit
  // task is posted.
  std::lock_guard lock(loop_mutex_);
  if (loop_ended_) return fail("the event loop has already ended");
  post_to_main([this, code] {
    // Components and the run callback see ExitRequested before the loop is told to quit. The code
    // travels only inside the event.
    AppInternals::dispatch(*this, RunEvent{.kind = RunEventKind::ExitRequested, .label = {}, .exit_code = code});
    g_application_quit(G_APPLICATION(gtk_app_));
  });
  return {};
}

// The flag is set first, so whichever thread reaches end_process restarts. On the main thread the
// process ends at once. From another thread an exit is requested, and the main thread later ends
// the process after its loop returns.
void App::restart() {
  restart_requested_ = true;
  if (on_main_thread()) {
    log::debug(app_log_target, "restart triggered on the main thread");
    clean_up();
    end_process(*this);
  }
  log::debug(app_log_target, "restart triggered from a separate thread");
  // This fails only when the loop has already ended. This thread then cleans up and ends the
  // process itself, waiting on process_end if the main thread is already ending it.
  if (auto posted = request_exit(restart_exit_code); !posted) {
    log::error(app_log_target, "failed to request exit: " + posted.error());
    clean_up();
    end_process(*this);
  }
  // The main thread ends the process; this thread never goes on.
  for (;;) pause();
}

// call_once lets the exit path and a restart both call this while the work runs only once.
void App::clean_up() {
  std::call_once(cleaned_up_, [this] {
    // Windows first, then resources in the reverse order of registration.
    std::vector<std::string> labels;
    // The labels are copied first, and each window is looked up again, so windows_ may change
    // while windows are destroyed.
    for (auto& [label, w] : windows_) labels.push_back(label);
    for (auto& label : labels)
      if (Window* w = window(label)) w->destroy();
    // The cleanups registered through on_cleanup run last-registered first.
    for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) (*it)();
    cleanups_.clear();
  });
}

void App::on_cleanup(std::function<void()> fn) { cleanups_.push_back(std::move(fn)); }

// The channel's queued data and the page listeners for the label go first. Erasing the map entry
// then destroys the Window itself.
void AppInternals::forget_window(App& app, const std::string& label) {
  app.channel_->forget_webview(label);
  app.events_->remove_webview(label);
  app.windows_.erase(label);
}

// Components are notified in their registration order, and the run callback last.
void AppInternals::dispatch(App& app, const RunEvent& ev) {
  for (auto& c : app.components_)
    if (c.on_event) c.on_event(app, ev);
  if (app.run_event_cb_) app.run_event_cb_(app, ev);
}

const InvokeHandler& AppInternals::invoke_handler(App& app) { return app.invoke_handler_; }

namespace {

// activate may fire more than once. setup is marked done before the step runs, so a repeat
// activation returns at once, and a setup failure ends the process with status 101.
void on_activate(GtkApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (AppInternals::setup_done(*app)) return;
  AppInternals::mark_setup_done(*app);
  // The configuration's own windows would be created here; their labels only are carried.
  if (auto& step = AppInternals::setup_step(*app)) {
    auto r = step(*app);
    if (!r) fatal("Failed to setup app: error encountered during setup hook: " + r.error());
  }
  // Ready is sent only after the setup step has succeeded.
  AppInternals::dispatch(*app, RunEvent{RunEventKind::Ready, {}});
}

}  // namespace

bool App::run_until_exit(RunEventCallback on_event) {
  // Stored before the loop starts, so Ready, ExitRequested and Exit all reach the callback.
  run_event_cb_ = std::move(on_event);
  gulong id = g_signal_connect(gtk_app_, "activate", G_CALLBACK(on_activate), this);
  // Held through the exit order below: a second signal meanwhile cannot cut it short.
  ExitSignals exit_signals(G_APPLICATION(gtk_app_));
  g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
  // Disconnected once the loop has returned, so no activation after this point can run setup.
  g_signal_handler_disconnect(gtk_app_, id);

  // The order is Exit to listeners, then clean_up, then marking the loop ended, which makes later
  // request_exit calls fail. The return value tells whether a restart was requested.
  AppInternals::dispatch(*this, RunEvent{RunEventKind::Exit, {}});
  clean_up();
  std::lock_guard lock(loop_mutex_);
  loop_ended_ = true;
  return restart_requested_;
}

// Does not return: end_process always ends the process, either by restarting or through _exit.
void run(std::unique_ptr<App> app, RunEventCallback on_event) {
  app->run_until_exit(std::move(on_event));
  end_process(*app);
}

}  // namespace shell
