/*
 * Builds the application context the benchmark runs under and handles its two commands.
 * echo_context compiles the page origin into a URL pattern and attaches one remote-only grant,
 * covering every window and webview, to echo, emit_events and the event plugin's listen and
 * unlisten. handle_echo_command claims just those two commands and returns false for every other
 * one.
 */
#include "shell_echo.hpp"

#include <shell/app.hpp>
#include <shell/events.hpp>

#include "wall_clock.hpp"

namespace bench {

Result<shell::Context> echo_context(const std::string& origin) {
  auto pattern = shell::UrlPattern::compile(origin);
  if (!pattern) return Err{"bad page pattern " + origin + ": " + pattern.error()};
  shell::Grant grant;
  // With local off and the compiled pattern as remote, only pages of the server's origin get these
  // commands.
  grant.context.local = false;
  grant.context.remote = std::move(*pattern);
  grant.windows = {"*"};
  grant.webviews = {"*"};

  shell::Context ctx;
  ctx.config.product_name = "IPC benchmark";
  ctx.config.version = "0.0.0";
  ctx.config.identifier = "dev.ostrel.bench-ipc";
  ctx.package.name = "bench-ipc";
  ctx.access.app_declares_permissions = true;
  for (const char* command : {"echo", "emit_events", "plugin:event|listen", "plugin:event|unlisten"})
    ctx.access.allowed[command].push_back(grant);
  return ctx;
}

namespace {

void emit_events(shell::Invocation& inv) {
  const shell::Json* args = std::get_if<shell::Json>(&inv.body);
  if (!args || !args->is_object() || !args->value("event", shell::Json()).is_string() ||
      !args->value("count", shell::Json()).is_number_integer())
    return inv.reply.reject("emit_events wants {event, count}");
  const std::string event = (*args)["event"].get<std::string>();
  const int count = (*args)["count"].get<int>();
  // Stamped before the first emit, on the epoch clock the page also reads.
  const double started = wall_clock_ms();
  for (int i = 0; i < count; ++i) {
    auto sent = inv.app->events().emit_all(event, shell::Json{{"seq", i}});
    // Stops at the first failed emit; events already sent are not taken back.
    if (!sent) return inv.reply.reject(sent.error());
  }
  inv.reply.resolve(shell::Json{{"started_ms", started}});
}

}  // namespace

bool handle_echo_command(shell::Invocation& inv) {
  if (inv.command == "echo") {
    // A raw body is answered as bytes and a JSON body as JSON, so each kind makes its round trip
    // in its own form.
    if (auto* bytes = std::get_if<shell::Bytes>(&inv.body))
      inv.reply.resolve_bytes(std::move(*bytes));
    else
      inv.reply.resolve(std::get<shell::Json>(inv.body));
    return true;
  }
  if (inv.command == "emit_events") {
    emit_events(inv);
    return true;
  }
  return false;
}

}  // namespace bench
