// Building and running an application: component order, the setup step, the exit order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <shell/app.hpp>
#include <shell/log.hpp>
#include <shell/main_thread.hpp>
#include <shell/oneshot.hpp>

namespace {

using Log = std::vector<std::string>;

// The closures capture log by reference, so the log must outlive the built app. Setup logs before
// it fails, which is why a refusing component still shows up in the log.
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

// Only the identifier is set; every other field keeps its default.
shell::Context test_context() {
  shell::Context ctx;
  ctx.config.identifier = "test.shell.lifecycle";
  return ctx;
}

// Component setups run inside build, but the builder's own setup step runs only in run_until_exit.
// Ready and Exit reach the components in registration order before the run callback, and clean-up
// comes last.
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
  // Nothing asked for a restart, so run_until_exit returns false.
  EXPECT_FALSE(restart);
  EXPECT_EQ(log, (Log{"setup first", "setup second", "setup step", "ready first", "ready second", "ready callback",
                      "exit first", "exit second", "exit callback", "cleanup"}));
}

// The first refusal ends the build: "three" never runs setup. The error carries both the
// component's name and its message.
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
  // A restart requested in setup before exit makes run_until_exit return true.
  EXPECT_TRUE((*app)->run_until_exit(nullptr));
}

// Asked for on the main thread, or from another thread once the loop has ended, a restart runs the
// clean-up and the restart procedure at once, and the process ends with status 0. The restart
// procedure starts the APPIMAGE file, here one that does not exist, so nothing starts.
void restart_without_a_loop_to_end(bool on_main_thread) {
  // Log lines go to stderr as "target: text", so the death test's regex can match them alongside
  // the clean-up line.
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
  // If the build fails, the function returns and the process does not exit, so the death test
  // fails.
  if (!app) return;
  (*app)->run_until_exit(nullptr);
  // With on_main_thread false, the restart is asked from another thread after the loop has ended.
  // The expected output shows that exit request failing and the restart procedure running
  // directly.
  std::thread([&app] { (*app)->restart(); }).join();
}

TEST(LifecycleDeathTest, ARestartWithoutALoopToEndRunsAtOnce) {
  // The threadsafe style re-executes the test binary for each death test, which tolerates the
  // threads the app may have started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Parentheses are escaped because the expected text is a regular expression.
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

// The counter is atomic because eight threads increment it at once.
struct Counter {
  std::atomic<int> n{0};
};

// A second manage of the same type returns false and keeps the first object, and try_get of an
// unregistered type gives nullptr. All eight increments must land on first.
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
// Kept in a named namespace, so the fatal message must show the readable name
// statetest::NeverManaged.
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
  // The sender is held through a shared_ptr, so both nested lambdas capture it by copy. The
  // blocking task, started from the 1 ms timer, delivers the value that rx.wait returns.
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
    // The callback runs during send on this thread, so seen is set right after send and only once.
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
    // Destroying the sender without a value hands the callback nullopt, replacing the 1.
    EXPECT_EQ(seen, std::nullopt);
  }
  {
    auto [tx, rx] = shell::make_oneshot<int>();
    std::thread t([tx = std::move(tx)]() mutable { tx.send(3); });
    // wait blocks until the other thread sends.
    EXPECT_EQ(rx.wait(), 3);
    t.join();
  }
}

}  // namespace
