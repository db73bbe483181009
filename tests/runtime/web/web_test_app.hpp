#pragma once
// One application per test process with real web views on pages served from 127.0.0.1, driven
// from the test's main thread: commands the test defines, scripts run in pages, and waiting on the
// main loop for what pages do.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <shell/app.hpp>

#include "support/fixture_server.hpp"

namespace webtest {

using shell::Json;
using namespace std::chrono_literals;

// Test commands every page in a window labelled "main" or "test-*" may call; "popup-*" windows
// may call nothing.
inline const std::vector<std::string> granted_commands = {
    "echo", "fail", "key", "report", "pool_echo", "raw_text", "broken", "count", "headers",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
    "plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
    "plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_maximized", "plugin:window|is_fullscreen"};

class WebTestApp {
 public:
  // Changes the application before it is first built: `origin` is the fixture server's.
  using Customizer = std::function<void(shell::Builder&, shell::Context&, const std::string& origin)>;
  static void customize(Customizer customizer);
  static WebTestApp& get();

  shell::App& app() { return *app_; }
  testsupport::FixtureServer& server() { return *server_; }
  std::string url(const std::string& path) const { return server_->base_url() + path; }

  // A window on a fixture page, ready (loaded) when this returns.
  shell::Window* open(const std::string& label, const std::string& path = "/blank.html",
                      std::vector<std::string> init_scripts = {});
  void close(const std::string& label);
  bool wait_loaded(const std::string& label);
  // Forgets the last finished load, so the next wait_loaded waits for a new one.
  void expect_load(const std::string& label) { loaded_[label] = false; }
  // Runs a script that makes the page load another document, and waits for that load.
  void navigate(const std::string& label, const std::string& script);

  // Runs the body of an async function in the page and gives its JSON result, or the thrown error
  // as {"thrown": "..."}. The timeout is a safety net only.
  Json run(const std::string& label, const std::string& body, std::chrono::milliseconds timeout = 30s);

  // Test commands, by name. The handler runs on the main thread.
  void on(const std::string& name, std::function<void(shell::Invocation&)> handler) { handlers_[name] = std::move(handler); }
  std::vector<Json>& invocations(const std::string& name) { return seen_[name]; }

  // Reports sent with invoke('report', {name, value}).
  std::optional<Json> wait_report(const std::string& name, std::chrono::milliseconds timeout = 30s);

  // Runs the main loop until `done` holds or the time is up (a safety net only).
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);

 private:
  WebTestApp();
  bool handle(shell::Invocation& inv);

  std::unique_ptr<testsupport::FixtureServer> server_;
  std::unique_ptr<shell::App> app_;
  std::map<std::string, std::function<void(shell::Invocation&)>> handlers_;
  std::map<std::string, std::vector<Json>> seen_;
  std::map<std::string, std::vector<Json>> reports_;
  std::map<std::string, bool> loaded_;
};

}  // namespace webtest
