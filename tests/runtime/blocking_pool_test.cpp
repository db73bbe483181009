// Blocking threads start with the work that needs them, never beyond the limit, and end when idle.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "blocking_pool.hpp"

namespace {

using namespace std::chrono_literals;

// Tasks that stay blocked until released, and report how many are running at once.
struct Gate {
  // The mutex guards both counters and the flag. The one condition variable carries every signal:
  // tasks announce that they started and that they finished, and release wakes the blocked tasks.
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  int finished = 0;
  bool open = false;

  // Every task from one gate shares that gate's state, so the gate must outlive every task posted
  // with it. A task counts itself as running and notifies so wait_running can see it. It then
  // blocks until open, and finally moves itself from running to finished.
  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(m);
      ++running;
      cv.notify_all();
      cv.wait(lock, [this] { return open; });
      --running;
      ++finished;
      cv.notify_all();
    };
  }
  // A safety net only: a pool that never starts the task fails instead of hanging.
  bool wait_running(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 30s, [&] { return running == n; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  void wait_finished(int n) {
    std::unique_lock lock(m);
    // There is no timeout here, so a task that never ends hangs the test.
    cv.wait(lock, [&] { return finished == n; });
  }
};

// Threads end on their own after the keep-alive and nothing signals it, so the count is polled
// every millisecond for up to ten seconds.
bool wait_for_threads(shell::BlockingPool& pool, unsigned n) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(1ms))
    if (pool.thread_count() == n) return true;
  return false;
}

TEST(BlockingPool, StartsThreadsOnDemandUpToItsLimitAndEndsThemWhenIdle) {
  shell::BlockingPool pool(3, 50ms);
  EXPECT_EQ(pool.thread_count(), 0u) << "no thread before there is work";

  Gate gate;
  // Five tasks against a limit of three: two of them have to stay queued until threads free up.
  for (int i = 0; i < 5; ++i) pool.post(gate.task());
  ASSERT_TRUE(gate.wait_running(3));
  EXPECT_EQ(pool.thread_count(), 3u);
  {
    std::lock_guard lock(gate.m);
    EXPECT_EQ(gate.running, 3) << "the limit holds while the others wait";
  }
  gate.release();
  gate.wait_finished(5);
  EXPECT_TRUE(wait_for_threads(pool, 0)) << "idle threads end after the keep-alive";

  // Every thread has ended by now, so this post has to start a thread again. The gate is opened
  // first, so the task finishes at once.
  Gate again;
  again.release();
  pool.post(again.task());
  again.wait_finished(1);
}

TEST(BlockingPool, TasksPostedTogetherToAnIdleThreadStillRunAtOnce) {
  shell::BlockingPool pool(8);
  Gate first;
  first.release();
  pool.post(first.task());
  first.wait_finished(1);  // one thread now, idle

  Gate gate;
  // The pool already has one idle thread, so four tasks posted together need more threads than the
  // idle one. Running all four at once proves that none was queued behind another.
  for (int i = 0; i < 4; ++i) pool.post(gate.task());
  EXPECT_TRUE(gate.wait_running(4)) << "a task waited behind another";
  gate.release();
  gate.wait_finished(4);
}

TEST(BlockingPool, DestructionDropsQueuedWorkAndWaitsForRunningTasks) {
  Gate gate;
  std::atomic<bool> dropped_ran = false;
  std::thread releaser;
  {
    shell::BlockingPool pool(1);
    pool.post(gate.task());
    pool.post([&] { dropped_ran = true; });
    ASSERT_TRUE(gate.wait_running(1));
    // The release comes from another thread because this one is about to block in the pool's
    // destructor. The test expects that destructor to wait for the running task.
    releaser = std::thread([&] { gate.release(); });
  }
  EXPECT_EQ(gate.finished, 1) << "the running task ended before the pool was gone";
  EXPECT_FALSE(dropped_ran);
  releaser.join();
}

}  // namespace
