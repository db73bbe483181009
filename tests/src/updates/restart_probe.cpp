// The restart prompt in an application of its own, with the program's own prompt, agent bridge and
// dialog component. It prints what it sees to standard output, one line each:
//   "dialog <n> <property>=<value>..." for each prompt shown, read from the toolkit's widget;
//   "later" when the prompt was declined (then it asks again);
//   "sidecar <pid>" once a stand-in sidecar runs (with PROBE_SIDECAR_DIR set);
//   "jammed <n> <outcome>" as each of PROBE_JAMMED_CALLS long calls settles, made instead of that
//   first call as the main loop makes them, for a sidecar that never reads;
//   "exit requested <code>", "exit hook", "run-event exit", "cleanup" along the exit order.
// With PROBE_LEAKED_FD set it opens a descriptor without close-on-exec first, as a careless
// library would, which the program a restart starts must not receive.
// Log records go to standard error as "<level> <target>: <text>".
#include <fcntl.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <shell/app.hpp>
#include <shell/components/dialog.hpp>
#include <shell/log.hpp>
#include <shell/main_thread.hpp>

#include "agent_bridge/agent_bridge.hpp"
#include "updates/restart_prompt.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

const char* level_name(shell::log::Level level) {
  switch (level) {
    case shell::log::Level::Error: return "error";
    case shell::log::Level::Warn: return "warn";
    case shell::log::Level::Info: return "info";
    case shell::log::Level::Debug: return "debug";
  }
  return "?";
}

std::string describe(GtkMessageDialog* dialog) {
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  GtkMessageType type;
  g_object_get(dialog, "text", &text, "secondary-text", &secondary, "message-type", &type, nullptr);
  std::string out = "title=" + std::string(gtk_window_get_title(GTK_WINDOW(dialog)));
  out += "|text=" + std::string(text ? text : "");
  out += "|secondary=" + std::string(secondary ? secondary : "");
  g_free(text);
  g_free(secondary);
  out += "|modal=" + std::to_string(gtk_window_get_modal(GTK_WINDOW(dialog)));
  out += "|parent=" + std::string(gtk_window_get_transient_for(GTK_WINDOW(dialog)) ? "some" : "none");
  out += std::string("|info=") + (type == GTK_MESSAGE_INFO ? "1" : "0");
  out += "|buttons=";
  GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GList* buttons = ok ? gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(ok))) : nullptr;
  for (GList* b = buttons; b; b = b->next)
    out += std::string(gtk_button_get_label(GTK_BUTTON(b->data))) + ":" +
           std::to_string(gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), GTK_WIDGET(b->data))) + ";";
  g_list_free(buttons);
  out += "|selectable=";
  GList* labels = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  for (GList* l = labels; l; l = l->next)
    if (GTK_IS_LABEL(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      out += std::to_string(gtk_label_get_selectable(GTK_LABEL(l->data)));
  g_list_free(labels);
  return out;
}

// Reports the next prompt once the toolkit shows it.
void report_prompt(int n) {
  auto* count = new int(n);
  g_timeout_add(20, [](gpointer data) -> gboolean {
    GList* toplevels = gtk_window_list_toplevels();
    GtkMessageDialog* found = nullptr;
    for (GList* t = toplevels; t; t = t->next)
      if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_mapped(GTK_WIDGET(t->data))) found = GTK_MESSAGE_DIALOG(t->data);
    g_list_free(toplevels);
    if (!found) return G_SOURCE_CONTINUE;
    auto* n = static_cast<int*>(data);
    say("dialog " + std::to_string(*n) + " " + describe(found));
    delete n;
    return G_SOURCE_REMOVE;
  }, count);
}

void ask(shell::App& app, int n) {
  shell::post_to_main([n] { report_prompt(n); });
  ostrel::updates::ask_restart(app, "0.1.2", [&app, n] {
    say("later");
    ask(app, n + 1);
  });
}

void jam_sidecar(shell::App& app, const ostrel::BridgeHost& host, int calls) {
  const shell::Json params{{"text", std::string(64 * 1024, 'x')}};
  for (int n = 0; n < calls; ++n)
    app.state<ostrel::AgentBridge>().call_from_loop(
        host, "echo", params, shell::Json::object(),
        [n](ostrel::CallOutcome outcome) {
          say("jammed " + std::to_string(n) + " " + (outcome ? "resolved" : outcome.error().dump()));
        },
        [&app](std::function<void()> task) { app.pool().spawn_blocking(std::move(task)); });
}

void start_sidecar(shell::App& app, const std::filesystem::path& dir) {
  ostrel::BridgeHost host{
      .executable_dir = [dir] { return std::optional<std::filesystem::path>(dir); },
      .resource_dir = [dir] { return std::optional<std::filesystem::path>(dir); },
      .emit_event = [](const shell::Json&) -> Result<void> { return {}; },
  };
  if (const char* calls = std::getenv("PROBE_JAMMED_CALLS")) return jam_sidecar(app, host, std::atoi(calls));
  app.state<ostrel::AgentBridge>().call(host, "echo", shell::Json::object(), shell::Json::object(),
                                        [](ostrel::CallOutcome outcome) {
                                          if (outcome) say("sidecar " + outcome->at("pid").dump());
                                        });
}

}  // namespace

int main() {
  if (std::getenv("PROBE_LEAKED_FD") && ::open("/dev/null", O_RDONLY) < 0) return 2;
  shell::log::set_sink([](shell::log::Level level, std::string_view target, std::string_view text) {
    std::fprintf(stderr, "%s %.*s: %.*s\n", level_name(level), int(target.size()), target.data(), int(text.size()),
                 text.data());
  });
  shell::Component recorder{.name = "recorder", .on_event = [](shell::App&, const shell::RunEvent& e) {
                              if (e.kind == shell::RunEventKind::ExitRequested)
                                say("exit requested " + std::to_string(e.exit_code));
                              if (e.kind == shell::RunEventKind::Exit) say("exit hook");
                            }};
  shell::Builder builder;
  if (!std::getenv("PROBE_WITHOUT_DIALOGS")) builder.component(shell::dialog::component());
  builder.component(recorder);
  builder.manage(std::make_shared<ostrel::AgentBridge>());
  builder.setup([](shell::App& app) -> Result<void> {
    shell::WindowSpec spec;
    spec.label = "main";
    spec.url = "about:blank";
    spec.title = "probe";
    auto window = app.create_window(std::move(spec));
    if (!window) return fail(window.error());
    app.on_cleanup([] { say("cleanup"); });
    if (const char* dir = std::getenv("PROBE_SIDECAR_DIR")) start_sidecar(app, dir);
    app.pool().spawn([&app] { ask(app, 1); });
    return {};
  });
  shell::Context context;
  context.config.identifier = "test.ostrel.restart";
  context.config.product_name = "Probe";
  auto app = builder.build(std::move(context));
  if (!app) shell::fatal(app.error());
  shell::run(std::move(app).value(), [](shell::App& app, const shell::RunEvent& e) {
    if (e.kind != shell::RunEventKind::Exit) return;
    say("run-event exit");
    app.state<ostrel::AgentBridge>().stop();
  });
}
