// Capturing a deep link from a command line, the record of the last one and its event, inside a
// real application; and what a launch's link does to the first load of the windows set-up makes.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <webkit2/webkit2.h>

#include <shell/app.hpp>
#include <shell/components/deep_link.hpp>
#include <shell/window.hpp>

namespace {

using shell::Json;
using Args = std::vector<std::string>;

std::unique_ptr<shell::App> build_app(std::optional<Json> settings, bool with_component = true) {
  shell::Context ctx;
  ctx.config.identifier = "test.shell.deep-link";
  if (settings) ctx.config.components.emplace("deep-link", *settings);
  shell::Builder builder;
  if (with_component) builder.component(shell::deep_link::component());
  auto app = builder.build(std::move(ctx));
  if (!app) throw std::runtime_error(app.error());
  return std::move(app).value();
}

const Json ostrel_scheme = Json{{"desktop", {{"schemes", {"ostrel"}}}}};

std::optional<std::string> current_href(shell::App& app) {
  auto links = shell::deep_link::current(app);
  if (!links) return std::nullopt;
  EXPECT_EQ(links->size(), 1u);
  return links->empty() ? std::string() : links->front().href();
}

TEST(DeepLinkCapture, OnlyOneAbsoluteUrlOfAConfiguredSchemeAfterTheProgramName) {
  auto app = build_app(ostrel_scheme);
  // The test's own command line carries no link.
  EXPECT_EQ(current_href(*app), std::nullopt);

  std::vector<Json> events;
  shell::deep_link::on_new_url(*app, [&events](const Json& payload) { events.push_back(payload); });

  struct Case {
    std::string name;
    Args args;
    std::optional<std::string> captured;  // the event's one URL, and the record afterwards
  };
  const std::vector<Case> cases = {
      {"no arguments at all", {}, std::nullopt},
      {"only the program name", {"prog"}, std::nullopt},
      {"a link", {"prog", "ostrel://x?tab=1"}, "ostrel://x?tab=1"},
      {"the scheme is compared after parsing lowercases it", {"prog", "OSTREL://Host/p?q#f"}, "ostrel://Host/p?q#f"},
      {"blanks around the link are the parser's to drop", {"prog", "  ostrel://open \n"}, "ostrel://open"},
      {"serialised as the URL standard does", {"prog", "ostrel://x/a b?c d#e f"}, "ostrel://x/a%20b?c%20d#e%20f"},
      {"two arguments", {"prog", "ostrel://x?tab=2", "ostrel://y"}, std::nullopt},
      {"a link after another argument", {"prog", "--flag", "ostrel://x?tab=3"}, std::nullopt},
      {"another scheme", {"prog", "https://app.ostrel.com/?tab=4"}, std::nullopt},
      {"a scheme that starts like ours", {"prog", "ostrelx://x"}, std::nullopt},
      {"not a URL", {"prog", "not a url"}, std::nullopt},
      {"an empty argument", {"prog", ""}, std::nullopt},
      {"not UTF-8", {"prog", "ostrel://x?\xff"}, std::nullopt},
      {"the program name is not looked at", {"ostrel://ignored", "ostrel://y#top"}, "ostrel://y#top"},
  };
  std::optional<std::string> last;
  for (const auto& c : cases) {
    events.clear();
    shell::deep_link::capture(*app, c.args);
    if (c.captured) {
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0], Json::array({*c.captured})) << c.name;
      last = c.captured;
    } else {
      EXPECT_TRUE(events.empty()) << c.name;
    }
    // A command line without a link leaves the last one in place.
    EXPECT_EQ(current_href(*app), last) << c.name;
  }
}

// The record is replaced and the event emitted under one lock, so whatever order captures from
// several threads take, the last event a listener saw names the link the record holds.
TEST(DeepLinkCapture, ListenersSeeCapturesInTheOrderTheRecordTookThem) {
  auto app = build_app(ostrel_scheme);
  std::mutex seen_mutex;
  std::string last_seen;
  int seen = 0;
  shell::deep_link::on_new_url(*app, [&](const Json& payload) {
    std::lock_guard lock(seen_mutex);
    last_seen = payload.at(0).get<std::string>();
    ++seen;
  });

  constexpr int threads = 4, per_thread = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&app, t] {
      for (int i = 0; i < per_thread; ++i)
        shell::deep_link::capture(*app, {"prog", "ostrel://t" + std::to_string(t) + "?i=" + std::to_string(i)});
    });
  for (auto& w : workers) w.join();

  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen, threads * per_thread);
  EXPECT_EQ(current_href(*app), last_seen);
}

TEST(DeepLinkCapture, WithoutSchemesOrWithoutTheComponentNothingIsCaptured) {
  auto app = build_app(std::nullopt);
  int events = 0;
  shell::deep_link::on_new_url(*app, [&events](const Json&) { ++events; });
  shell::deep_link::capture(*app, {"prog", "ostrel://x?tab=1"});
  EXPECT_EQ(events, 0);
  EXPECT_EQ(shell::deep_link::current(*app), std::nullopt);
  // Nothing to register is no failure.
  EXPECT_TRUE(shell::deep_link::register_schemes(*app).ok());
}

TEST(DeepLinkCapture, AnApplicationWithoutTheComponent) {
  auto app = build_app(ostrel_scheme, false);
  shell::deep_link::capture(*app, {"prog", "ostrel://x?tab=1"});
  EXPECT_EQ(shell::deep_link::current(*app), std::nullopt);
  auto registered = shell::deep_link::register_schemes(*app);
  ASSERT_FALSE(registered.ok());
  EXPECT_EQ(registered.error(), "the deep-link component is not part of this application");
}

TEST(DeepLinkCapture, SettingsWithoutAListOfSchemesFailTheBuild) {
  shell::Context ctx;
  ctx.config.identifier = "test.shell.deep-link";
  ctx.config.components.emplace("deep-link", Json{{"desktop", {{"schemes", "ostrel"}}}});
  shell::Builder builder;
  builder.component(shell::deep_link::component());
  auto app = builder.build(std::move(ctx));
  ASSERT_FALSE(app.ok());
  EXPECT_NE(app.error().find("failed to set up component deep-link: "), std::string::npos) << app.error();
}

// What the setup step saw of the window "main" it made and then sent to another page, and what the
// window "other", left alone, went on to: the URI each view reported at once, and the navigations.
struct LaunchLoads {
  std::optional<std::string> uri_at_creation;
  std::map<std::string, std::vector<std::string>> navigations;
};

const std::string first_page = "data:text/html,first", second_page = "data:text/html,second",
                  other_page = "data:text/html,other";

void close_all_windows(shell::App& app) {
  for (shell::Window* w : app.windows()) w->request_close();
}

// Runs an application whose setup step makes both windows and sends "main" to the second page;
// the windows close once both have loaded (a minute is only a safety net).
LaunchLoads run_launch(bool launch_carries_a_link) {
  struct Progress {
    shell::App* app = nullptr;
    int finished = 0;
  } progress;
  LaunchLoads seen;
  guint safety_net = 0;
  shell::Context ctx;
  ctx.config.identifier = "test.shell.deep-link";
  ctx.config.components.emplace("deep-link", ostrel_scheme);
  shell::Builder builder;
  builder.component(shell::deep_link::component());
  builder.setup([&](shell::App& app) -> Result<void> {
    progress.app = &app;
    // The record of the launch's link, as the component's own set-up leaves it.
    if (launch_carries_a_link) shell::deep_link::capture(app, {"prog", "ostrel://x?tab=1"});
    for (const auto& [label, url] : {std::pair{"main", first_page}, std::pair{"other", other_page}}) {
      shell::WindowSpec spec;
      spec.label = label;
      spec.url = url;
      spec.on_navigation = [&seen, label = std::string(label)](const std::string& to) {
        seen.navigations[label].push_back(to);
        return true;
      };
      auto w = app.create_window(spec);
      if (!w) return fail(w.error());
      if (spec.label == "main")
        if (const char* uri = webkit_web_view_get_uri((*w)->view)) seen.uri_at_creation = uri;
      g_signal_connect((*w)->view, "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto& p = *static_cast<Progress*>(data);
                         if (event == WEBKIT_LOAD_FINISHED && ++p.finished == 2) close_all_windows(*p.app);
                       }),
                       &progress);
    }
    app.with_window("main", [](shell::Window& w) { w.navigate(second_page); });
    safety_net = g_timeout_add_seconds(
        60,
        [](gpointer app) -> gboolean {
          close_all_windows(*static_cast<shell::App*>(app));
          return G_SOURCE_REMOVE;
        },
        &app);
    return {};
  });
  auto app = builder.build(std::move(ctx));
  if (!app) throw std::runtime_error(app.error());
  (*app)->run_until_exit(nullptr);
  EXPECT_EQ(progress.finished, 2) << "not both pages loaded";
  if (progress.finished == 2) g_source_remove(safety_net);
  return seen;
}

// With a launch's link the window made during the setup step holds its first load, and the
// navigation asked for meanwhile takes its place: only one load goes out. The window left alone
// loads its own page when the step is over.
TEST(DeepLinkLaunch, AWindowMadeDuringSetupLoadsOnlyThePageTheLinkAsksFor) {
  LaunchLoads seen = run_launch(true);
  EXPECT_EQ(seen.uri_at_creation, std::nullopt) << "the first load went out at once";
  EXPECT_EQ(seen.navigations["main"], std::vector<std::string>{second_page});
  EXPECT_EQ(seen.navigations["other"], std::vector<std::string>{other_page});
}

// Without one nothing waits: the window starts loading its page as it is made.
TEST(DeepLinkLaunch, WithoutALinkTheFirstLoadGoesOutAtOnce) {
  LaunchLoads seen = run_launch(false);
  EXPECT_EQ(seen.uri_at_creation, first_page);
  ASSERT_FALSE(seen.navigations["main"].empty());
  EXPECT_EQ(seen.navigations["main"].back(), second_page);
  EXPECT_EQ(seen.navigations["other"], std::vector<std::string>{other_page});
}

}  // namespace
