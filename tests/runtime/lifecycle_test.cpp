// Building and running an application: component order, the setup step, the exit order.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <webkit2/webkit2.h>

#include <shell/app.hpp>
#include <shell/log.hpp>
#include <shell/main_thread.hpp>
#include <shell/oneshot.hpp>

namespace {

using Log = std::vector<std::string>;

shell::Component recording(const std::string& name, Log& log, bool fail_setup = false) {
  shell::Component c;
  c.name = name;
  c.setup = [&log, name, fail_setup](shell::App&) -> Result<void> {
    log.push_back("setup " + name);
    if (fail_setup) return fail("refused");
    return {};
  };
  c.on_event = [&log, name](shell::App&, const shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::Ready) log.push_back("ready " + name);
    if (e.kind == shell::RunEventKind::Exit) log.push_back("exit " + name);
  };
  return c;
}

shell::Context test_context() {
  shell::Context ctx;
  ctx.config.identifier = "test.shell.lifecycle";
  return ctx;
}

TEST(Lifecycle, SetupsRunInOrderAndTheExitOrderHolds) {
  Log log;
  shell::Builder builder;
  builder.component(recording("first", log)).component(recording("second", log));
  builder.setup([&log](shell::App& app) -> Result<void> {
    log.push_back("setup step");
    app.on_cleanup([&log] { log.push_back("cleanup"); });
    shell::WindowSpec spec;
    spec.label = "main";
    spec.url = "about:blank";
    auto w = app.create_window(spec);
    if (!w) return fail(w.error());
    // Closing the last window ends the loop, as the user's close button would.
    shell::post_to_main([&app] { app.window("main")->request_close(); });
    return {};
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app.ok()) << app.error();
  EXPECT_EQ(log, (Log{"setup first", "setup second"}));

  bool restart = (*app)->run_until_exit([&log](shell::App&, const shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::Ready) log.push_back("ready callback");
    if (e.kind == shell::RunEventKind::Exit) log.push_back("exit callback");
  });
  EXPECT_FALSE(restart);
  EXPECT_EQ(log, (Log{"setup first", "setup second", "setup step", "ready first", "ready second", "ready callback",
                      "exit first", "exit second", "exit callback", "cleanup"}));
}

// A navigation the setup step asks of a window it made (a launch's deep link) takes the place of
// the window's first load, so that only one load goes out; a window it leaves alone loads its page
// once the step is over.
struct LoadProgress {
  shell::App* app = nullptr;
  int finished = 0;
};

void close_all_windows(shell::App& app) {
  for (shell::Window* w : app.windows()) w->request_close();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& progress = *static_cast<LoadProgress*>(data);
  if (event == WEBKIT_LOAD_FINISHED && ++progress.finished == 2) close_all_windows(*progress.app);
}

TEST(Lifecycle, ANavigationAskedForDuringSetupReplacesTheFirstLoad) {
  const std::string first = "data:text/html,first", second = "data:text/html,second",
                    other = "data:text/html,other";
  std::map<std::string, std::vector<std::string>> navigations;
  LoadProgress progress;
  guint safety_net = 0;
  shell::Builder builder;
  builder.setup([&](shell::App& app) -> Result<void> {
    progress.app = &app;
    for (const auto& [label, url] : {std::pair{"main", first}, std::pair{"other", other}}) {
      shell::WindowSpec spec;
      spec.label = label;
      spec.url = url;
      spec.on_navigation = [&navigations, label = std::string(label)](const std::string& to) {
        navigations[label].push_back(to);
        return true;
      };
      auto w = app.create_window(spec);
      if (!w) return fail(w.error());
      g_signal_connect((*w)->view, "load-changed", G_CALLBACK(on_load_changed), &progress);
    }
    app.with_window("main", [second](shell::Window& w) { w.navigate(second); });
    // A safety net only: the windows close as soon as both pages have loaded.
    safety_net = g_timeout_add_seconds(
        60,
        [](gpointer app) -> gboolean {
          close_all_windows(*static_cast<shell::App*>(app));
          return G_SOURCE_REMOVE;
        },
        &app);
    return {};
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app.ok()) << app.error();
  (*app)->run_until_exit(nullptr);
  if (progress.finished == 2) g_source_remove(safety_net);
  EXPECT_EQ(navigations["main"], std::vector<std::string>{second});
  EXPECT_EQ(navigations["other"], std::vector<std::string>{other});
  EXPECT_EQ(progress.finished, 2);
}

TEST(Lifecycle, TheFirstFailingComponentStopsTheBuild) {
  Log log;
  shell::Builder builder;
  builder.component(recording("one", log)).component(recording("two", log, true)).component(recording("three", log));
  auto app = builder.build(test_context());
  ASSERT_FALSE(app.ok());
  EXPECT_NE(app.error().find("two"), std::string::npos);
  EXPECT_NE(app.error().find("refused"), std::string::npos);
  EXPECT_EQ(log, (Log{"setup one", "setup two"}));
}

TEST(Lifecycle, ARequestedRestartIsReported) {
  shell::Builder builder;
  builder.setup([](shell::App& app) -> Result<void> {
    app.request_restart();
    app.exit();
    return {};
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app.ok()) << app.error();
  EXPECT_TRUE((*app)->run_until_exit(nullptr));
}

// Asked for on the main thread, or from another thread once the loop has ended, a restart runs the
// clean-up and the restart procedure at once, and the process ends with status 0. The restart
// procedure starts the APPIMAGE file, here one that does not exist, so nothing starts.
void restart_without_a_loop_to_end(bool on_main_thread) {
  shell::log::set_sink([](shell::log::Level, std::string_view target, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", int(target.size()), target.data(), int(text.size()), text.data());
  });
  setenv("APPIMAGE", "/nonexistent/Ostrel.AppImage", 1);
  shell::Builder builder;
  builder.setup([on_main_thread](shell::App& app) -> Result<void> {
    app.on_cleanup([] { std::fprintf(stderr, "cleanup\n"); });
    if (on_main_thread) app.restart();
    app.exit();
    return {};
  });
  auto app = builder.build(test_context());
  if (!app) return;
  (*app)->run_until_exit(nullptr);
  std::thread([&app] { (*app)->restart(); }).join();
}

TEST(LifecycleDeathTest, ARestartWithoutALoopToEndRunsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string failed_start =
      "shell::app: failed to restart app: No such file or directory \\(os error 2\\)\n";
  EXPECT_EXIT(restart_without_a_loop_to_end(true), testing::ExitedWithCode(0),
              "shell::app: restart triggered on the main thread\ncleanup\n" + failed_start);
  EXPECT_EXIT(restart_without_a_loop_to_end(false), testing::ExitedWithCode(0),
              "cleanup\nshell::app: restart triggered from a separate thread\nshell::app: failed to request exit: the "
              "event loop has already ended\n" + failed_start);
}

TEST(Lifecycle, InvokeKeysAreTwentyCharactersAndDifferPerBuilder) {
  shell::Builder a, b;
  EXPECT_EQ(a.invoke_key().size(), 20u);
  EXPECT_NE(a.invoke_key(), b.invoke_key());
}

struct Counter {
  std::atomic<int> n{0};
};

TEST(ManagedState, RegisteredOnceAndFoundByTypeFromAnyThread) {
  shell::StateRegistry states;
  auto first = std::make_shared<Counter>();
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<Counter>())) << "the first registration stays";
  EXPECT_EQ(states.try_get<int>(), nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { states.get<Counter>().n++; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(first->n, 8);
}

}  // namespace
namespace statetest {
struct NeverManaged {};
}  // namespace statetest
namespace {

TEST(ManagedStateDeathTest, LookingUpStateNeverRegisteredNamesTheTypeReadably) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell::StateRegistry states;
  EXPECT_DEATH(states.get<statetest::NeverManaged>(), "state\\(\\) called before manage\\(\\) for statetest::NeverManaged\n");
}

TEST(TaskPool, RunsTasksTimersAndBlockingWork) {
  shell::TaskPool pool(2, 2);
  auto [tx, rx] = shell::make_oneshot<std::string>();
  auto sender = std::make_shared<shell::OneshotSender<std::string>>(std::move(tx));
  pool.after(std::chrono::milliseconds(1), [&pool, sender] {
    pool.spawn_blocking([sender] { sender->send("done"); });
  });
  EXPECT_EQ(rx.wait(), "done");
}

TEST(Oneshot, ValueOrClosedReachesTheReceiverOnce) {
  {
    auto [tx, rx] = shell::make_oneshot<int>();
    std::optional<int> seen;
    int calls = 0;
    rx.then([&](std::optional<int> v) {
      seen = v;
      ++calls;
    });
    tx.send(7);
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(calls, 1);
  }
  {
    std::optional<int> seen = 1;
    {
      auto [tx, rx] = shell::make_oneshot<int>();
      rx.then([&](std::optional<int> v) { seen = v; });
    }  // the sender goes away without a value
    EXPECT_EQ(seen, std::nullopt);
  }
  {
    auto [tx, rx] = shell::make_oneshot<int>();
    std::thread t([tx = std::move(tx)]() mutable { tx.send(3); });
    EXPECT_EQ(rx.wait(), 3);
    t.join();
  }
}

}  // namespace
