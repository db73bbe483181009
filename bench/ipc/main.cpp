// Page-to-native round trips, measured in the page, over the runtime's command channel, over a
// bare WebKitGTK custom-scheme echo and over the same echo carrying the runtime's request and
// response headers, in one process and in rotating turns; prints the figures and their ratios.
#include <glib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <shell/app.hpp>
#include <shell/json.hpp>
#include <shell/main_thread.hpp>

#include "bare_echo.hpp"
#include "figures.hpp"
#include "page_server.hpp"
#include "shell_echo.hpp"
#include "turns.hpp"

namespace {

// Time limit for the whole run. If no figures have arrived by then, the run stops with a failure.
constexpr guint kTimeLimitSeconds = 300;
constexpr const char* kWindowLabel = "bench";

// These names are the values of the pages' channel query parameter and the "channel" field they
// post.
std::optional<bench::Channel> channel_named(const std::string& name) {
  if (name == "ours") return bench::Channel::Ours;
  if (name == "bare") return bench::Channel::Bare;
  if (name == "headers") return bench::Channel::BareWithHeaders;
  return std::nullopt;
}

// What one benchmark run has reached; main thread only.
struct BenchRun {
  std::string origin;
  shell::App* app = nullptr;
  std::unique_ptr<bench::BareEchoView> bare_view;
  std::unique_ptr<bench::BareEchoView> headers_view;
  bench::Turns turns;
  // Indexed by int(Channel). An entry is empty until that channel's page posts its figures.
  std::array<std::optional<bench::Figures>, bench::channel_count> figures;
  std::string failure;

  // The first reason is kept. A later stop, such as the timeout firing after an earlier failure,
  // only asks the app to exit again.
  void stop(std::string why) {
    if (failure.empty()) failure = std::move(why);
    app->exit();
  }

  // Our channel's script goes to the app's window and is dropped if that window no longer exists.
  void run_script(bench::Channel c, const std::string& script) {
    if (c == bench::Channel::Bare) return bare_view->run_script(script);
    if (c == bench::Channel::BareWithHeaders) return headers_view->run_script(script);
    if (shell::Window* w = app->window(kWindowLabel)) w->eval(script);
  }

  void give_turns() {
    auto next = bench::next_to_go(turns);
    if (!next) return;
    // The channel's waiting step is cleared before its go script runs, so the same step is not
    // handed out twice. The cleared slot also makes next_to_go treat the channel as busy until it
    // asks again.
    int step = *std::exchange(turns.waiting[int(*next)], std::nullopt);
    run_script(*next, "window.__benchGo(" + std::to_string(step) + ")");
  }

  void on_turn(const std::string& body) {
    auto j = shell::Json::parse(body, nullptr, false);
    auto c = j.is_object() && j.value("channel", shell::Json()).is_string()
                 ? channel_named(j["channel"].get<std::string>())
                 : std::nullopt;
    // A turn post must be an object with a known channel and an integer step. Anything else ends
    // the whole run.
    if (!c || !j.value("step", shell::Json()).is_number_integer()) return stop("bad turn request: " + body);
    // Storing a new step replaces any step the channel was already waiting for.
    turns.waiting[int(*c)] = j["step"].get<int>();
    give_turns();
  }

  void on_results(const std::string& body) {
    auto f = bench::parse_figures(body);
    if (!f) return stop(f.error());
    auto c = channel_named(f->channel);
    if (!c) return stop("figures for an unknown channel " + f->channel);
    std::fprintf(stderr, "bench_ipc: %s channel measured\n", f->channel.c_str());
    figures[int(*c)] = std::move(*f);
    // A channel marked done stops blocking the others, so the next turn can be given right away.
    turns.done[int(*c)] = true;
    // All three slots are checked by index, matching channel_count; the run exits with no failure
    // only once every channel has reported.
    if (figures[0] && figures[1] && figures[2]) return app->exit();
    give_turns();
  }

  void on_posted(const std::string& path, const std::string& body) {
    if (path == "/turn") return on_turn(body);
    if (path == "/results") return on_results(body);
    stop("unexpected post to " + path);
  }
};

}  // namespace

int main() {
  // Quiet, self-contained toolkit settings unless the caller chose otherwise.
  setenv("NO_AT_BRIDGE", "1", 0);
  setenv("GSETTINGS_BACKEND", "memory", 0);

  BenchRun run;
  // The server calls this on its own thread. post_to_main moves path and body into a task so that
  // BenchRun is only ever touched on the main thread.
  auto server = bench::PageServer::start([&run](std::string path, std::string body) {
    shell::post_to_main([&run, path = std::move(path), body = std::move(body)] { run.on_posted(path, body); });
  });
  if (!server) {
    std::fprintf(stderr, "bench_ipc: %s\n", server.error().c_str());
    return 1;
  }
  run.origin = (*server)->origin();

  // The access grants name the server's origin, so the context can only be built after the server
  // has started.
  auto context = bench::echo_context(run.origin);
  if (!context) {
    std::fprintf(stderr, "bench_ipc: %s\n", context.error().c_str());
    return 1;
  }
  shell::Builder builder;
  // Setup opens the three pages from the same server, telling them apart by their channel query:
  // ours in the app's window and the two bare channels in views of their own.
  builder.invoke_handler(bench::handle_echo_command).setup([&run](shell::App& app) -> Result<void> {
    shell::WindowSpec spec;
    spec.label = kWindowLabel;
    spec.title = "IPC benchmark";
    spec.url = run.origin + "/?channel=ours";
    spec.inner_size = shell::Size{400, 300};
    auto window = app.create_window(std::move(spec));
    if (!window) return Err{window.error()};
    run.bare_view = bench::BareEchoView::open(run.origin + "/?channel=bare");
    run.headers_view = bench::BareEchoView::open(run.origin + "/?channel=headers");
    return {};
  });
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "bench_ipc: %s\n", app.error().c_str());
    return 1;
  }
  run.app = app->get();
  std::fprintf(stderr, "bench_ipc: serving the pages at %s\n", run.origin.c_str());

  // Guards against a page that never posts. The source is removed after firing once.
  g_timeout_add_seconds(
      kTimeLimitSeconds,
      [](gpointer data) {
        static_cast<BenchRun*>(data)->stop("no figures after " + std::to_string(kTimeLimitSeconds) + " s");
        return G_SOURCE_REMOVE;
      },
      &run);
  run.app->run_until_exit({});
  // The bare views are destroyed right after the loop ends, before app and server leave scope.
  run.bare_view.reset();
  run.headers_view.reset();

  if (!run.failure.empty()) {
    std::fprintf(stderr, "bench_ipc: %s\n", run.failure.c_str());
    return 1;
  }
  // The figures are dereferenced without checks; on_results exits without recording a failure only
  // once all three are present.
  bench::print_table(stdout, *run.figures[int(bench::Channel::Ours)], *run.figures[int(bench::Channel::Bare)],
                     *run.figures[int(bench::Channel::BareWithHeaders)]);
  return 0;
}
