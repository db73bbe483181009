/*
 * Builds one application per test process on a local fixture server and drives it from the main
 * thread. Test commands reach `handle`, which records each call's body in `seen_` before running
 * the handler registered with `on`. Every wait goes through `pump_until`, which turns the GLib
 * main loop until a condition holds or a deadline passes; `open`, `navigate`, `wait_loaded`, `run`
 * and `wait_report` all rest on it. Each window's finished load is a flag in `loaded_` that the
 * view's load-changed signal sets; `expect_load` or `navigate` clears it, and `close` disconnects
 * that signal before destroying the window.
 */
#include "web_test_app.hpp"

#include <gtk/gtk.h>

#include <stdexcept>

#include <shell/components/dialog.hpp>
#include <shell/components/notification.hpp>
#include <shell/components/opener.hpp>

#include "build_paths.hpp"
#include "support/glib_fatal.hpp"

namespace webtest {

namespace {

// Each granted command gets one grant for pages whose remote origin matches the server's URL and
// for windows labelled "main" or "test-*"; a URL that fails to compile as a pattern throws instead
// of building a table.
shell::AccessTable test_access(const std::string& origin) {
  shell::AccessTable table;
  table.app_declares_permissions = true;
  auto pattern = shell::UrlPattern::compile(origin);
  if (!pattern) throw std::runtime_error(pattern.error());
  for (const auto& cmd : granted_commands) {
    shell::Grant g;
    g.context.remote = *pattern;
    g.windows = {"main", "test-*"};
    table.allowed[cmd].push_back(g);
  }
  return table;
}

}  // namespace

namespace {
// A function-local static, so it exists before the first `get` whatever the order of static
// initialization; the constructor reads it once, so `customize` only matters before that first
// `get`.
WebTestApp::Customizer& customizer() {
  static WebTestApp::Customizer c;
  return c;
}
}  // namespace

void WebTestApp::customize(Customizer c) { customizer() = std::move(c); }

WebTestApp& WebTestApp::get() {
  // Never deleted, so the app, its windows and the server are not torn down between tests.
  static WebTestApp* instance = new WebTestApp();  // lives as long as the process
  return *instance;
}

WebTestApp::WebTestApp() {
  testsupport::make_glib_warnings_fatal();
  server_ = std::make_unique<testsupport::FixtureServer>(
      testsupport::FixtureServerOptions{.static_dir = build_paths::fixtures_dir() / "runtime"});
  shell::Builder builder;
  // The components whose page scripts a page of the program meets.
  builder.component(shell::opener::component()).component(shell::dialog::component()).component(
      shell::notification::component());
  builder.invoke_handler([this](shell::Invocation& inv) { return handle(inv); });
  shell::Context ctx;
  ctx.config.identifier = "test.shell.web";
  ctx.access = test_access(server_->base_url());
  // Runs after the default access table is set, so a customizer can replace or extend it.
  if (customizer()) customizer()(builder, ctx, server_->base_url());
  auto built = builder.build(std::move(ctx));
  if (!built) throw std::runtime_error(built.error());
  app_ = std::move(built).value();

  on("echo", [](shell::Invocation& inv) {
    if (auto* j = std::get_if<Json>(&inv.body))
      inv.reply.resolve(*j);
    else
      inv.reply.resolve_bytes(std::get<shell::Bytes>(inv.body));
  });
  on("fail", [](shell::Invocation& inv) { inv.reply.reject(std::get<Json>(inv.body).value("error", Json("failed"))); });
  on("key", [this](shell::Invocation& inv) { inv.reply.resolve(app_->invoke_key()); });
  on("report", [this](shell::Invocation& inv) {
    const Json& j = std::get<Json>(inv.body);
    // Reports queue per name in arrival order; `wait_report` takes them from the front.
    reports_[j.at("name").get<std::string>()].push_back(j.value("value", Json()));
    inv.reply.resolve(nullptr);
  });
  on("pool_echo", [this](shell::Invocation& inv) {
    // The reply is resolved on a pool thread; the tick in `pump_until` keeps the main loop waking
    // so a waiting test sees the result.
    app_->pool().spawn([inv = std::move(inv)]() mutable { inv.reply.resolve(std::get<Json>(inv.body)); });
  });
  on("raw_text", [](shell::Invocation& inv) {
    const Json& body = std::get<Json>(inv.body);
    inv.reply.resolve_json_text(body.is_object() ? body.value("text", "") : "");
  });
  on("headers", [](shell::Invocation& inv) {
    Json h = Json::object();
    for (const auto& [k, v] : inv.headers) h[k] = v;
    inv.reply.resolve(h);
  });
}

bool WebTestApp::handle(shell::Invocation& inv) {
  auto it = handlers_.find(inv.command);
  // Unknown commands return false and are not recorded.
  if (it == handlers_.end()) return false;
  // Binary bodies are recorded by size only: a 3-byte body is kept as {"bytes": 3}.
  if (auto* j = std::get_if<Json>(&inv.body))
    seen_[inv.command].push_back(*j);
  else
    seen_[inv.command].push_back(Json{{"bytes", std::get<shell::Bytes>(inv.body).size()}});
  it->second(inv);
  return true;
}

bool WebTestApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the loop now and then so conditions set by other threads are seen.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // The tick repeats forever, so it must be removed before returning.
  g_source_remove(tick);
  // Checked again so a condition met exactly at the deadline still counts.
  return done();
}

shell::Window* WebTestApp::open(const std::string& label, const std::string& path,
                                std::vector<std::string> init_scripts) {
  shell::WindowSpec spec;
  spec.label = label;
  spec.url = url(path);
  spec.title = label;
  spec.inner_size = shell::Size{800, 600};
  spec.init_scripts = std::move(init_scripts);
  auto made = app_->create_window(std::move(spec));
  if (!made) throw std::runtime_error(made.error());
  // Set before connecting, because the handler gets a pointer into this map; map entries do not
  // move, and `close` disconnects by that same pointer.
  loaded_[label] = false;
  g_signal_connect((*made)->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer flag) {
                     // Only a finished load sets the flag and nothing here clears it, so a later
                     // `wait_loaded` returns at once unless the flag was cleared first.
                     if (ev == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded_[label]);
  if (!wait_loaded(label)) throw std::runtime_error("page did not load: " + path);
  return *made;
}

bool WebTestApp::wait_loaded(const std::string& label) {
  return pump_until([&] { return loaded_[label]; });
}

void WebTestApp::navigate(const std::string& label, const std::string& script) {
  // Cleared before the script runs, so a load that finishes while it runs is not missed.
  loaded_[label] = false;
  app_->window(label)->eval(script);
  if (!wait_loaded(label)) throw std::runtime_error("no load after: " + script);
}

void WebTestApp::close(const std::string& label) {
  if (shell::Window* w = app_->window(label)) {
    g_signal_handlers_disconnect_by_data(w->view, &loaded_[label]);
    w->destroy();
  }
}

Json WebTestApp::run(const std::string& label, const std::string& body, std::chrono::milliseconds timeout) {
  shell::Window* w = app_->window(label);
  if (!w) throw std::runtime_error("no window " + label);
  struct Outcome {
    bool done = false;
    Json value;
  } outcome;
  // Undefined becomes null so the result is always an object, and an in-page exception becomes
  // {"thrown": ..., "name": ...}.
  std::string wrapped = "try { const value = await (async () => {" + body +
                        "})(); return JSON.stringify({value: value === undefined ? null : value}); } catch (e) { "
                        "return JSON.stringify({thrown: String(e), name: e && e.name}); }";
  webkit_web_view_call_async_javascript_function(
      w->view, wrapped.c_str(), gssize(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // A failure of the call itself, not of the page script, also ends up as {"thrown":
        // message}.
        if (error) {
          out->value = Json{{"thrown", error->message}};
          g_error_free(error);
        } else {
          char* text = jsc_value_to_string(v);
          out->value = Json::parse(text);
          g_free(text);
          g_object_unref(v);
        }
        out->done = true;
      },
      &outcome);
  if (!pump_until([&] { return outcome.done; }, timeout)) throw std::runtime_error("script did not finish: " + body);
  // A thrown result is returned whole; otherwise only the value is unwrapped.
  if (outcome.value.contains("thrown")) return outcome.value;
  return outcome.value["value"];
}

std::optional<Json> WebTestApp::wait_report(const std::string& name, std::chrono::milliseconds timeout) {
  if (!pump_until([&] { return !reports_[name].empty(); }, timeout)) return std::nullopt;
  Json v = reports_[name].front();
  reports_[name].erase(reports_[name].begin());
  return v;
}

}  // namespace webtest
