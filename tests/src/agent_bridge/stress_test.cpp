// Several callers' worth of calls in flight at once, half of them made as the main loop makes them, the
// sidecar killed twice along the way and started again: every call settles exactly once. Built a
// second time under ThreadSanitizer.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "bridge_harness.hpp"

namespace {

using namespace bridge_test;

// What the completions count; shared, so a failed assertion cannot leave them writing to a dead frame.
struct Tally {
  std::mutex m;
  std::condition_variable changed;
  std::vector<int> completions;
  int settled = 0, resolved = 0, held_settled = 0, twice = 0;

  explicit Tally(int total) : completions(total, 0) {}
  template <class Condition>
  bool wait_until(Condition condition) {
    std::unique_lock lock(m);
    return changed.wait_for(lock, 60s, [&] { return condition(*this); });
  }
  int resolved_now() {
    std::lock_guard lock(m);
    return resolved;
  }
};

// Where deferred calls run: a thread each, joined before the test goes on.
struct DeferredThreads {
  std::mutex m;
  std::vector<std::thread> threads;
  void start(std::function<void()> task) {
    std::lock_guard lock(m);
    threads.emplace_back(std::move(task));
  }
  void join_all() {
    std::lock_guard lock(m);
    for (auto& t : threads) t.join();
    threads.clear();
  }
};

TEST(AgentBridgeStress, EveryCallSettlesWhileTheSidecarIsKilledAndRestarted) {
  constexpr int callers = 8;
  constexpr int phases = 3;  // a sidecar process each
  constexpr int calls_per_caller = 42;
  constexpr int per_phase = callers * calls_per_caller;
  constexpr int total = phases * per_phase;  // 1,008

  BridgeHarness h;
  auto tally = std::make_shared<Tally>(total);
  DeferredThreads deferred;

  for (int phase = 0; phase < phases; ++phase) {
    const int resolved_before = tally->resolved_now();
    // All callers at once; every other call is held by the sidecar and stays in flight.
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
      threads.emplace_back([&h, &deferred, tally, c, first = phase * per_phase + c * calls_per_caller] {
        for (int index = first; index < first + calls_per_caller; ++index) {
          const bool hold = index % 2 == 1;
          auto done = [tally, index, hold](ostrel::CallOutcome outcome) {
            {
              std::lock_guard lock(tally->m);
              if (tally->completions[index]++ > 0) tally->twice++;
              if (outcome) tally->resolved++;
              if (hold) tally->held_settled++;
              tally->settled++;
            }
            tally->changed.notify_all();
          };
          // Half the callers call as the main loop does: written at once or deferred to a thread.
          if (c % 2 == 0) {
            h.bridge.call(h.host, hold ? "hold" : "echo", Json{{"index", index}}, Json{{"caller", c}}, done);
          } else {
            h.bridge.call_from_loop(h.host, hold ? "hold" : "echo", Json{{"index", index}}, Json{{"caller", c}}, done,
                                    [&deferred](std::function<void()> task) { deferred.start(std::move(task)); });
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    deferred.join_all();
    if (phase == phases - 1) break;

    // Once this process has answered, kill it with calls still waiting on it; they all end when
    // its output does, and the next phase's first call starts a new process.
    ASSERT_TRUE(tally->wait_until([&](Tally& t) { return t.resolved > resolved_before; }));
    {
      auto sidecars = h.bridge.running.lock();
      ASSERT_TRUE(sidecars->current);
      ::kill(sidecars->current->child.pid, SIGKILL);
    }
    const int held_so_far = (phase + 1) * per_phase / 2;
    ASSERT_TRUE(tally->wait_until([&](Tally& t) { return t.held_settled == held_so_far; }));
  }
  // The calls held by the last process end when it is stopped.
  h.bridge.stop();
  EXPECT_TRUE(tally->wait_until([&](Tally& t) { return t.settled == total; }));
  std::lock_guard lock(tally->m);
  EXPECT_EQ(tally->settled, total);
  EXPECT_EQ(tally->twice, 0);
  EXPECT_GE(tally->resolved, phases);
  EXPECT_EQ(h.bridge.generation, static_cast<size_t>(phases));
  EXPECT_EQ(h.bridge.next_id, static_cast<uint64_t>(total));
}

// Stops of both kinds while calls are on their way, some of them written to sidecars that have
// stopped reading: every call settles exactly once, and after the exit's stop no sidecar is left.
TEST(AgentBridgeStress, EveryCallSettlesOnceThroughStopsOnTheWay) {
  constexpr int callers = 6;
  constexpr int calls_per_caller = 60;
  constexpr int total = callers * calls_per_caller;

  BridgeHarness h(std::chrono::milliseconds(200));
  auto tally = std::make_shared<Tally>(total);
  DeferredThreads deferred;
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&h, &deferred, tally, c] {
      for (int index = c * calls_per_caller; index < (c + 1) * calls_per_caller; ++index) {
        // Now and then a sidecar stops reading, and long lines fill its input.
        const char* action = index % 40 == 39 ? "deaf" : index % 3 == 0 ? "hold" : "echo";
        const Json params{{"text", std::string(index % 4 == 0 ? 16 * 1024 : 8, 'x')}};
        auto done = [tally, index](ostrel::CallOutcome outcome) {
          {
            std::lock_guard lock(tally->m);
            if (tally->completions[index]++ > 0) tally->twice++;
            if (outcome) tally->resolved++;
            tally->settled++;
          }
          tally->changed.notify_all();
        };
        if (c % 2 == 0) {
          h.bridge.call(h.host, action, params, Json::object(), done);
        } else {
          h.bridge.call_from_loop(h.host, action, params, Json::object(), done,
                                  [&deferred](std::function<void()> task) { deferred.start(std::move(task)); });
        }
      }
    });
  }
  for (int quarter : {1, 2}) {
    ASSERT_TRUE(tally->wait_until([&](Tally& t) { return t.settled >= quarter * total / 4; }));
    h.bridge.stop();
  }
  h.bridge.shut_down();
  for (auto& t : threads) t.join();
  deferred.join_all();

  EXPECT_TRUE(tally->wait_until([&](Tally& t) { return t.settled == total; }));
  {
    std::lock_guard lock(tally->m);
    EXPECT_EQ(tally->settled, total);
    EXPECT_EQ(tally->twice, 0);
  }
  std::istringstream lifecycle(h.lifecycle());
  for (std::string line; std::getline(lifecycle, line);) {
    const pid_t pid = std::stoi(line);
    if (line.ends_with(" start")) {
      EXPECT_FALSE(process_exists(pid)) << "sidecar " << pid << " outlived the exit";
    }
  }
}

}  // namespace
