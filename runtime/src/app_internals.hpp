#pragma once
// What the runtime's own parts may reach inside App.
#include "shell/app.hpp"

namespace shell {

struct AppInternals {
  static void forget_window(App& app, const std::string& label);
  static void dispatch(App& app, const RunEvent& ev);
  static const InvokeHandler& invoke_handler(App& app);
  static bool setup_done(App& app) { return app.setup_done_; }
  static void mark_setup_done(App& app) { app.setup_done_ = true; }
  static SetupStep& setup_step(App& app) { return app.setup_step_; }
  static GtkApplication* gtk_app(App& app) { return app.gtk_app_; }
  // The clean-up of the exit order, for a process that ends before its loop runs.
  static void clean_up(App& app) { app.clean_up(); }
};

}  // namespace shell
