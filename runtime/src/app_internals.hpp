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
};

}  // namespace shell
